'use strict';
// One run of the bridge: the shared session (lighting-broadcast/cli: Init,
// registration on the package's events, the stop signals, a closed output,
// --duration and --count, UnRegisterEventNotification and UnInit) with the
// bridge's part: the credentials and settings checked first, the bridge fed
// the session's events, progress every second, and at the stop the bridge
// closed (blackout frame if asked, "offline" on the broker).
const { EventEmitter } = require('node:events');
const { EXIT_FAILURE, colour, runSession } = require('lighting-broadcast/cli');
const { createBridge } = require('../lib');
const { findCredentials } = require('../lib/credentials');
const { normalise } = require('../lib/options');
const { inFlags } = require('./options');
const { JsonOutput } = require('./json-output');
const { TerminalView } = require('./terminal-view');

const PROGRESS_MS = 1000;

// The createBridge options of the command line (credentials included, so
// this object is never written out).
function bridgeOptions(options, credentials) {
  const result = { order: options.order, blackoutOnExit: options.blackoutOnExit };
  const given = (entries) => Object.fromEntries(entries.filter(([, value]) => value !== undefined));
  if (options.sacn) {
    result.sacn = {
      ...options.sacn,
      ...given([['unicast', options.sacnUnicast], ['port', options.sacnPort], ['sourceName', options.sacnName],
        ['priority', options.sacnPriority], ['fps', options.fps]]),
    };
  }
  if (options.mqtt) {
    result.mqtt = {
      url: options.mqtt,
      ...given([['caFile', options.mqttCa], ['clientId', options.mqttClientId], ['rate', options.mqttRate],
        ['haDiscovery', options.haDiscovery ? true : undefined],
        ['username', credentials.username], ['password', credentials.password]]),
    };
  }
  return result;
}

// The settings' message with the flags' names.
function userError(error) {
  return new Error(inFlags(error.message));
}

// Runs the bridge with parsed `options`; `io` = { lib, stdout, stderr, env }.
// Sets process.exitCode.
function runBridge(options, io) {
  let credentials = { source: 'none' };
  runSession(options, io, {
    name: 'bridge',
    makeJson: (stream) => new JsonOutput(stream),
    makeView: (stream) => new TerminalView(stream, options.order),
    prepare(opts, { env, say }) {
      let config;
      try {
        if (opts.mqtt) credentials = findCredentials({ file: opts.mqttCredentials, env });
        config = bridgeOptions(opts, credentials);
        normalise(config);
      } catch (error) {
        throw userError(error);
      }
      if (credentials.warning) say([`warning: ${credentials.warning}`]);
      return config;
    },
    attach({ config, output, startedAt, stop, say }) {
      const ms = () => Math.round(performance.now() - startedAt);
      // The session's events, in the session's order: the bridge sees each
      // one before --count can stop it.
      const source = new EventEmitter();
      let bridge;
      try {
        bridge = createBridge({ ...config, source });
      } catch (error) {
        throw userError(error);
      }
      for (const kind of ['mqtt', 'sacn']) bridge.on(kind, (info) => output.state(kind, ms(), info));
      bridge.on('error', (error) => {
        say([error.message, 'Check the user name and password (LIGHTING_BROADCAST_MQTT_USERNAME/_PASSWORD or ' +
          '--mqtt-credentials) and the broker\'s access rules.']);
        output.error({ stage: 'mqtt', code: error.code, message: error.message });
        stop('mqtt refused', EXIT_FAILURE);
      });
      const ticker = setInterval(() => output.progress(ms(), bridge.stats()), PROGRESS_MS);
      return {
        info: {
          colourOrder: colour.ORDERS[options.order].word,
          credentials: credentials.source,
          targets: bridge.targets,
        },
        sample: () => ({ stats: bridge.stats(), words: bridge.latest().words }),
        event(event, colours) {
          if (colours === undefined) source.emit('status', event);
          else source.emit('effect', event, colours);
        },
        release() {
          clearInterval(ticker);
          return bridge.close();
        },
        summary: () => bridge.stats(),
      };
    },
  });
}

module.exports = { runBridge };
