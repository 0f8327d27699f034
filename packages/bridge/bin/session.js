'use strict';
// One run of the bridge: Init, the bridge on the package's events, progress
// to the chosen output, and on Ctrl-C, SIGTERM, --duration or --count: the
// bridge closed (blackout frame if asked, "offline" on the broker), the
// events unregistered, UnInit, a stop line, and a natural exit.
const { createBridge } = require('../lib');
const { findCredentials } = require('../lib/credentials');
const { normalise } = require('../lib/options');
const { libraryProblem, libraryStatus } = require('lighting-broadcast/bin/monitor/library-hint');
const { JsonOutput } = require('./json-output');
const { TerminalView } = require('./terminal-view');

const EXIT_OK = 0;
const EXIT_FAILURE = 1;
const EXIT_LIBRARY = 2;
const PROGRESS_MS = 1000;

const STOP_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP', ...(process.platform === 'win32' ? ['SIGBREAK'] : [])];

// The createBridge options of the command line (credentials included, so
// this object is never written out).
function bridgeOptions(options, credentials) {
  const result = { order: options.order, blackoutOnExit: options.blackoutOnExit };
  if (options.sacn) {
    result.sacn = {
      ...options.sacn,
      ...(options.sacnUnicast !== undefined ? { unicast: options.sacnUnicast } : {}),
      ...(options.sacnPort !== undefined ? { port: options.sacnPort } : {}),
      ...(options.sacnName !== undefined ? { sourceName: options.sacnName } : {}),
      ...(options.sacnPriority !== undefined ? { priority: options.sacnPriority } : {}),
      ...(options.fps !== undefined ? { fps: options.fps } : {}),
    };
  }
  if (options.mqtt) {
    result.mqtt = {
      url: options.mqtt,
      ...(options.mqttCa !== undefined ? { caFile: options.mqttCa } : {}),
      ...(options.mqttClientId !== undefined ? { clientId: options.mqttClientId } : {}),
      ...(options.mqttRate !== undefined ? { rate: options.mqttRate } : {}),
      ...(options.haDiscovery ? { haDiscovery: true } : {}),
      ...(credentials.username !== undefined ? { username: credentials.username } : {}),
      ...(credentials.password !== undefined ? { password: credentials.password } : {}),
    };
  }
  return result;
}

// Runs the bridge with parsed `options`; `io` = { lib, stdout, stderr, env }.
// Sets process.exitCode.
function runBridge(options, io) {
  const { lib, stdout, stderr, env = process.env } = io;
  const json = options.json || (!options.tty && !stdout.isTTY);
  const output = json ? new JsonOutput(stdout) : new TerminalView(stdout, options.order);
  const say = (lines) => stderr.write(lines.map((line, i) => (i === 0 ? `lighting-broadcast: ${line}` : line)).join('\n') + '\n');

  let stop = null;
  const onSignal = (signal) => {
    if (stop !== null) stop(signal);
  };
  for (const signal of STOP_SIGNALS) process.on(signal, onSignal);

  const fail = (status, fields, lines) => {
    for (const signal of STOP_SIGNALS) process.off(signal, onSignal);
    say(lines);
    if (json) output.error({ ...fields, message: lines.map((line) => line.trim()).join(' ') });
    process.exitCode = status;
  };

  // Everything the user typed is checked before the library is touched.
  let credentials = { source: 'none' };
  let config;
  try {
    if (options.mqtt) credentials = findCredentials({ file: options.mqttCredentials, env });
    config = bridgeOptions(options, credentials);
    normalise(config);
  } catch (error) {
    fail(EXIT_FAILURE, { stage: 'options' }, [error.message]);
    return;
  }
  if (credentials.warning) say([`warning: ${credentials.warning}`]);

  let init;
  try {
    init = options.appId === undefined ? lib.Init() : lib.Init(options.appId);
  } catch (error) {
    if (!(error instanceof TypeError)) throw error;
    fail(EXIT_FAILURE, { function: 'Init', result: null }, [`--app-id: ${error.message}`]);
    return;
  }
  if (init === lib.RESULT_LIBRARY_UNAVAILABLE || init === lib.RESULT_SYMBOL_MISSING) {
    fail(EXIT_LIBRARY, { function: 'Init', result: init }, libraryProblem(lib, 'Init', init, libraryStatus(lib)));
    return;
  }

  const startedAt = performance.now();
  const ms = () => Math.round(performance.now() - startedAt);
  const events = lib.events;
  let state = 'running';
  let exitStatus = EXIT_OK;
  let timer = null;
  let ticker = null;
  let seen = 0;

  const onExit = () => {
    // Something ended the process without a stop: the library must not go
    // on calling into a process that is going away.
    if (state !== 'stopped') lib.UnInit();
  };
  const onRegisterError = (error) => {
    const result = error.result;
    const lines = result === lib.RESULT_LIBRARY_UNAVAILABLE || result === lib.RESULT_SYMBOL_MISSING
      ? libraryProblem(lib, 'RegisterEventNotification', result, libraryStatus(lib))
      : [`RegisterEventNotification returned ${result}`];
    say(lines);
    if (json) output.error({ function: 'RegisterEventNotification', result, message: lines.join(' ') });
    stop('register failed', result === lib.RESULT_LIBRARY_UNAVAILABLE || result === lib.RESULT_SYMBOL_MISSING
      ? EXIT_LIBRARY : EXIT_FAILURE);
  };
  const onEvent = () => {
    if (++seen === options.count) stop('count');
  };
  events.on('error', onRegisterError);

  let bridge;
  try {
    bridge = createBridge({ ...config, source: lib.events });
  } catch (error) {
    events.off('error', onRegisterError);
    lib.UnInit();
    fail(EXIT_FAILURE, { stage: 'bridge' }, [error.message]);
    return;
  }
  events.on('effect', onEvent);
  events.on('status', onEvent);
  for (const kind of ['mqtt', 'sacn']) bridge.on(kind, (info) => output.state(kind, ms(), info));
  bridge.on('error', (error) => {
    say([error.message, 'Check the user name and password (LIGHTING_BROADCAST_MQTT_USERNAME/_PASSWORD or ' +
      '--mqtt-credentials) and the broker\'s access rules.']);
    if (json) output.error({ stage: 'mqtt', code: error.code, message: error.message });
    stop('mqtt refused', EXIT_FAILURE);
  });

  stop = (reason, status = EXIT_OK) => {
    if (state !== 'running') return;
    state = 'stopping';
    exitStatus = status;
    if (timer !== null) clearTimeout(timer);
    clearInterval(ticker);
    for (const signal of STOP_SIGNALS) process.off(signal, onSignal);
    events.off('effect', onEvent);
    events.off('status', onEvent);
    // The bridge lets go of the events first (the last listener gone, the
    // registration ends), then sends its last frames.
    bridge.close().then(() => {
      events.off('error', onRegisterError);
      const uninit = lib.UnInit();
      state = 'stopped';
      process.off('exit', onExit);
      output.end({ reason, uninit, ...bridge.stats(), seconds: ms() / 1000 });
      process.exitCode = exitStatus;
    });
  };

  process.on('exit', onExit);
  if (options.durationS !== undefined) timer = setTimeout(() => stop('duration'), options.durationS * 1000);
  ticker = setInterval(() => output.progress(ms(), bridge.stats()), PROGRESS_MS);
  const targets = bridge.targets;
  output.begin({
    library: lib.addonInfo.libraryName,
    addon: lib.addonInfo.path,
    appId: options.appId === undefined ? 'built-in' : options.appId,
    init,
    colourOrder: options.order === 'rgb' ? '0x00RRGGBB' : '0x00BBGGRR',
    credentials: credentials.source,
    targets,
  }, () => ({ stats: bridge.stats(), words: bridge.latest().words }));
}

module.exports = { EXIT_FAILURE, EXIT_LIBRARY, EXIT_OK, runBridge };
