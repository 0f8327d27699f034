'use strict';
// One run of the monitor: Init, RegisterEventNotification, events to the
// chosen output, and on Ctrl-C, SIGTERM, --duration, --count or a closed
// standard output: UnRegisterEventNotification and UnInit, then a natural
// exit once the output is written. Everything here runs on the JavaScript
// thread.
const { JsonOutput } = require('./json-output');
const { TerminalView } = require('./terminal-view');
const { libraryPlaces } = require('./library-hint');
const { readLibrary } = require('../../lib/binding');

const EXIT_OK = 0;
const EXIT_FAILURE = 1;
const EXIT_LIBRARY = 2;

const STOP_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP', ...(process.platform === 'win32' ? ['SIGBREAK'] : [])];

function libraryProblem(lib, fn, result) {
  const name = lib.addonInfo.libraryName;
  if (result === lib.RESULT_LIBRARY_UNAVAILABLE) {
    const library = { libraryName: name, ...readLibrary(lib.addonInfo.path) };
    return [`cannot load the vendor library ${name} (${fn} returned ${result}).`, ...libraryPlaces(library)];
  }
  return [
    `the library ${name} that was loaded has no function ${fn} (${fn} returned ${result}):`,
    "it is not the vendor's broadcast library, or a version without that function.",
  ];
}

function isLibraryFailure(lib, result) {
  return result === lib.RESULT_LIBRARY_UNAVAILABLE || result === lib.RESULT_SYMBOL_MISSING;
}

// Runs the monitor with parsed `options`; `io` = { lib, stdout, stderr }.
// Sets process.exitCode; returns nothing.
function runMonitor(options, io) {
  const { lib, stdout, stderr } = io;
  const json = options.json || (!options.tty && !stdout.isTTY);
  const output = json ? new JsonOutput(stdout, options.order) : new TerminalView(stdout, options.order);

  // In place before Init, which the library may take its time over: a
  // Ctrl-C meanwhile is handled once the start is done, by the same stop.
  let stop = null;
  const onSignal = (signal) => {
    if (stop !== null) stop(signal);
  };
  for (const signal of STOP_SIGNALS) process.on(signal, onSignal);

  const fail = (status, fn, result, lines) => {
    for (const signal of STOP_SIGNALS) process.off(signal, onSignal);
    stderr.write(lines.map((line, i) => (i === 0 ? `lighting-broadcast: ${line}` : line)).join('\n') + '\n');
    if (json) output.error({ function: fn, result, message: lines.map((line) => line.trim()).join(' ') });
    process.exitCode = status;
  };

  let init;
  try {
    init = options.appId === undefined ? lib.Init() : lib.Init(options.appId);
  } catch (error) {
    if (!(error instanceof TypeError)) throw error;
    fail(EXIT_FAILURE, 'Init', null, [`--app-id: ${error.message}`]);
    return;
  }
  if (isLibraryFailure(lib, init)) {
    fail(EXIT_LIBRARY, 'Init', init, libraryProblem(lib, 'Init', init));
    return;
  }

  const startedAt = performance.now();
  const counts = { events: 0, effects: 0, statuses: 0 };
  // Events are delivered on later turns of the loop, never during the
  // RegisterEventNotification call, so 'starting' ends before the first.
  let state = 'starting';
  let timer = null;

  const onEvent = (event) => {
    if (state === 'stopped') return;
    const seq = counts.events++;
    if (typeof event === 'number') ++counts.statuses;
    else ++counts.effects;
    output.event(seq, Math.round((performance.now() - startedAt) * 1000) / 1000, event);
    if (counts.events === options.count) stop('count');
  };

  const onStdoutError = () => stop('output closed');
  // Last resort when something ends the process without a stop: the library
  // must not go on calling into a process that is going away.
  const onExit = () => {
    if (state === 'running' || state === 'starting') {
      lib.UnRegisterEventNotification();
      lib.UnInit();
      if (output.close) output.close();
    }
  };

  stop = (reason) => {
    if (state === 'stopped') return;
    state = 'stopped';
    if (timer !== null) clearTimeout(timer);
    for (const signal of STOP_SIGNALS) process.off(signal, onSignal);
    const unregister = lib.UnRegisterEventNotification();
    const uninit = lib.UnInit();
    process.off('exit', onExit);
    output.end({
      reason,
      unregister,
      uninit,
      ...counts,
      seconds: Math.round(performance.now() - startedAt) / 1000,
    });
    process.exitCode = EXIT_OK;
  };

  process.on('exit', onExit);
  stdout.on('error', onStdoutError);
  const register = lib.RegisterEventNotification(onEvent);
  if (isLibraryFailure(lib, register)) {
    // The listener is held even when the library refused it: let it go.
    lib.UnRegisterEventNotification();
    lib.UnInit();
    state = 'stopped';
    process.off('exit', onExit);
    fail(EXIT_LIBRARY, 'RegisterEventNotification', register,
      libraryProblem(lib, 'RegisterEventNotification', register));
    return;
  }
  state = 'running';
  if (options.durationS !== undefined) timer = setTimeout(() => stop('duration'), options.durationS * 1000);
  output.begin({
    library: lib.addonInfo.libraryName,
    addon: lib.addonInfo.path,
    appId: options.appId === undefined ? 'built-in' : options.appId,
    init,
    register,
  });
}

module.exports = { EXIT_FAILURE, EXIT_LIBRARY, EXIT_OK, runMonitor };
