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
const { preload } = require('../lib/outputs');
const { JsonOutput } = require('./json-output');
const { TerminalView } = require('./terminal-view');

const PROGRESS_MS = 1000;

// The createBridge options of the command line (credentials included, so
// this object is never written out).
function bridgeOptions(options, credentials) {
  const result = { order: options.order, blackoutOnExit: options.blackoutOnExit };
  const given = (entries) => Object.fromEntries(entries.filter(([, value]) => value !== undefined));
  Object.assign(result, given([['pixels', options.pixels], ['layout', options.layout],
    ['reverse', options.reverse || undefined], ['brightness', options.brightness], ['gamma', options.gamma]]));
  if (options.artnet) result.artnet = { ...options.artnet, ...given([['port', options.artnetPort], ['fps', options.fps]]) };
  if (options.http) result.http = options.http;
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
        ['stateRate', options.mqttStateRate],
        ['haDiscovery', options.haDiscovery ? true : undefined],
        ['username', credentials.username], ['password', credentials.password]]),
    };
  }
  return result;
}

// Which output a fatal error's code comes from.
const STAGES = {
  ERR_LIGHTING_BROADCAST_SACN_HOST: 'sacn',
  ERR_LIGHTING_BROADCAST_ARTNET_HOST: 'artnet',
  ERR_LIGHTING_BROADCAST_HTTP_LISTEN: 'http',
};

// The settings' errors name the command line's flags.
const HOW = { names: 'flag' };

// Runs the bridge with parsed `options`; `io` = { lib, stdout, stderr, env }.
// Sets process.exitCode.
function runBridge(options, io) {
  let credentials = { source: 'none' };
  runSession(options, io, {
    name: 'bridge',
    makeJson: (stream) => new JsonOutput(stream),
    makeView: (stream) => new TerminalView(stream, options.order),
    prepare(opts, { env, say }) {
      if (opts.mqtt) credentials = findCredentials({ file: opts.mqttCredentials, env });
      const config = bridgeOptions(opts, credentials);
      // Loaded now, before the registration: a slow load (MQTT.js, about a
      // second under wine) would let the events pile up and a short run
      // (--count) end before the broker is reached.
      preload(normalise(config, HOW));
      if (credentials.warning) say([`warning: ${credentials.warning}`]);
      return config;
    },
    attach({ config, output, startedAt, stop, say }) {
      const ms = () => Math.round(performance.now() - startedAt);
      // The session's events, in the session's order: the bridge sees each
      // one before --count can stop it.
      const source = new EventEmitter();
      const bridge = createBridge({ ...config, source }, HOW);
      for (const kind of ['mqtt', 'sacn', 'artnet', 'http']) bridge.on(kind, (info) => output.state(kind, ms(), info));
      // What trying again cannot cure: the broker refused the credentials, a
      // host that does not resolve, the page's port in use.
      bridge.on('error', (error) => {
        const refused = error.code === 'ERR_LIGHTING_BROADCAST_MQTT_REFUSED';
        say(refused
          ? [error.message, 'Check the user name and password (LIGHTING_BROADCAST_MQTT_USERNAME/_PASSWORD or ' +
            '--mqtt-credentials) and the broker\'s access rules.']
          : [error.message]);
        const stage = refused ? 'mqtt' : STAGES[error.code] ?? 'sacn';
        output.error({ stage, code: error.code, message: error.message });
        stop(refused ? 'mqtt refused' : stage === 'http' ? 'http listen' : `${stage} host`, EXIT_FAILURE);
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
