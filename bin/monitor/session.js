'use strict';
// One run of the monitor: Init, RegisterEventNotification, events to the
// chosen output, and on Ctrl-C, SIGTERM, --duration, --count or a closed
// standard output: UnRegisterEventNotification and UnInit, then a natural
// exit once the output is written. Everything here runs on the JavaScript
// thread.
const fs = require('node:fs');
const path = require('node:path');
const { JsonOutput } = require('./json-output');
const { TerminalView } = require('./terminal-view');
const { libraryHint } = require('./library-hint');
const { readLibrary } = require('../../lib/binding');
const { describeFailure } = require('../../lib/library-status');

const EXIT_OK = 0;
const EXIT_FAILURE = 1;
const EXIT_LIBRARY = 2;

const STOP_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP', ...(process.platform === 'win32' ? ['SIGBREAK'] : [])];

// What the addon says of the library's load (null from an addon too old to
// tell).
function libraryStatus(lib) {
  return typeof lib.libraryStatus === 'function' ? lib.libraryStatus() : null;
}

function libraryProblem(lib, fn, result, status) {
  const name = lib.addonInfo.libraryName;
  const why = describeFailure(fn, result, status);
  if (result === lib.RESULT_LIBRARY_UNAVAILABLE) {
    return [`${fn} returned ${result}: ${why}.`, ...libraryHint(name, status, readLibrary(lib.addonInfo.path))];
  }
  return [
    `${fn} returned ${result}: ${why}:`,
    "it is not the vendor's broadcast library, or a version without that function.",
  ];
}

// A writable for --output: synchronous writes to a file made anew, so that
// every line is in it when the process ends, however it ends.
function fileStream(file) {
  const fd = fs.openSync(file, 'w');
  return {
    isTTY: false,
    write(text) {
      fs.writeSync(fd, text);
      return true;
    },
    close() {
      fs.closeSync(fd);
    },
  };
}

// Several outputs as one: the terminal view beside the JSON of --output.
function both(outputs) {
  const each = (method) => (...args) => {
    for (const output of outputs) if (typeof output[method] === 'function') output[method](...args);
  };
  return { begin: each('begin'), event: each('event'), end: each('end'), error: each('error'), close: each('close') };
}

// The outputs the options ask for; throws a message for the user when the
// --output file cannot be made.
function makeOutput(options, stdout) {
  if (options.output === undefined) {
    const json = options.json || (!options.tty && !stdout.isTTY);
    return { output: json ? new JsonOutput(stdout, options.order) : new TerminalView(stdout, options.order), file: null };
  }
  let file;
  try {
    file = fileStream(options.output);
  } catch (error) {
    throw new Error(`--output: cannot write ${options.output}: ${error.message}`);
  }
  const json = new JsonOutput(file, options.order);
  const view = !options.json && (options.tty || stdout.isTTY);
  return { output: view ? both([new TerminalView(stdout, options.order), json]) : json, file };
}

function isLibraryFailure(lib, result) {
  return result === lib.RESULT_LIBRARY_UNAVAILABLE || result === lib.RESULT_SYMBOL_MISSING;
}

// Runs the monitor with parsed `options`; `io` = { lib, stdout, stderr }.
// Sets process.exitCode; returns nothing.
function runMonitor(options, io) {
  const { lib, stdout, stderr } = io;
  let made;
  try {
    made = makeOutput(options, stdout);
  } catch (error) {
    stderr.write(`lighting-broadcast: ${error.message}\n`);
    process.exitCode = EXIT_FAILURE;
    return;
  }
  const { output, file } = made;
  const closeFile = () => {
    if (file !== null) file.close();
  };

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
    output.error({
      function: fn,
      result,
      message: lines.map((line) => line.trim()).join(' '),
      library: libraryStatus(lib),
    });
    closeFile();
    process.exitCode = status;
  };

  if (options.library !== undefined) {
    // The user's own explicit choice: a relative path is theirs, from here.
    try {
      lib.setLibraryPath(path.resolve(options.library));
    } catch (error) {
      fail(EXIT_FAILURE, 'setLibraryPath', null, [`--library: ${error.message}`]);
      return;
    }
  }

  let init;
  try {
    init = options.appId === undefined ? lib.Init() : lib.Init(options.appId);
  } catch (error) {
    if (!(error instanceof TypeError)) throw error;
    fail(EXIT_FAILURE, 'Init', null, [`--app-id: ${error.message}`]);
    return;
  }
  if (isLibraryFailure(lib, init)) {
    fail(EXIT_LIBRARY, 'Init', init, libraryProblem(lib, 'Init', init, libraryStatus(lib)));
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
    closeFile();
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
      libraryProblem(lib, 'RegisterEventNotification', register, libraryStatus(lib)));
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
    libraryStatus: libraryStatus(lib),
  });
}

module.exports = { EXIT_FAILURE, EXIT_LIBRARY, EXIT_OK, runMonitor };
