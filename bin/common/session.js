'use strict';
// One run of a command over the library's events, the same for every
// command: its output, the stop signals and a closed standard output,
// --simulate, --library, Init with the application id, the library's failures (exit
// status 2 with what was tried), registration on the package's emitter,
// --duration and --count, and the stop: UnRegisterEventNotification, the
// command's own last steps, UnInit, a stop line and a natural exit. What a
// command adds (the monitor's lines, the bridge's outputs) comes in through
// its hooks. Everything here runs on the JavaScript thread.
const path = require('node:path');
const { openOutput } = require('./outputs');
const { libraryProblem, libraryStatus } = require('./library-hint');
const { prepareSimulation } = require('../../lib/simulator-session');

const EXIT_OK = 0;
const EXIT_FAILURE = 1;
const EXIT_LIBRARY = 2;

const STOP_SIGNALS = ['SIGINT', 'SIGTERM', 'SIGHUP', ...(process.platform === 'win32' ? ['SIGBREAK'] : [])];

// A Node.js timer holds at most 2^31-1 ms (24.8 days); asked for more, it
// fires after 1 ms.
const LONGEST_TIMER_MS = 2 ** 31 - 1;

// Calls `fn` once `ms` have passed, however many: a chain of timers, each
// within the limit. Returns the function that cancels it.
function after(ms, fn) {
  let left = ms;
  let timer = null;
  const hop = () => {
    const now = Math.min(left, LONGEST_TIMER_MS);
    left -= now;
    timer = setTimeout(left > 0 ? hop : fn, now);
  };
  hop();
  return () => clearTimeout(timer);
}

function isLibraryFailure(lib, result) {
  return result === lib.RESULT_LIBRARY_UNAVAILABLE || result === lib.RESULT_SYMBOL_MISSING;
}

// Runs `command` with the parsed `options`; `io` = { lib, stdout, stderr,
// env }. Sets process.exitCode; returns nothing. The command's hooks:
//   makeJson(stream), makeView(stream)   its two kinds of output
//   prepare(options, { env, say })       checks what the user typed before
//                                        the library is touched; returns
//                                        the command's config, or throws an
//                                        Error whose message is for the user
//   attach({ options, config, lib, output, startedAt, stop, say })
//                                        after Init, just before the
//                                        registration; returns
//     { info, sample, event(event, colours, seq), release(), summary() }
//     (each optional): the start line's own fields, what the view samples,
//     each event (colours undefined for a status), the last steps before
//     UnInit (a promise when they take time), the stop line's own fields.
function runSession(options, io, command) {
  const { lib, stdout, stderr, env = process.env } = io;
  const say = (lines) => stderr.write(lines.map((line, i) => (i === 0 ? `lighting-broadcast: ${line}` : line)).join('\n') + '\n');
  // A closed standard error must not end the process either; there is
  // nowhere left to say so.
  stderr.on?.('error', () => {});

  let made;
  try {
    made = openOutput(options, stdout, command);
  } catch (error) {
    say([error.message]);
    process.exitCode = EXIT_FAILURE;
    return;
  }
  const { output, file } = made;
  const closeFile = () => {
    if (file !== null) file.close();
  };

  // In place before Init, which the library may take its time over: a
  // Ctrl-C or a closed output meanwhile is handled once the start is done,
  // by the same stop.
  let stop = null;
  const onSignal = (signal) => {
    if (stop !== null) stop(signal);
  };
  for (const signal of STOP_SIGNALS) process.on(signal, onSignal);
  // Kept for the whole run: every later write to a closed pipe fails too.
  stdout.on('error', () => {
    if (stop !== null) stop('output closed');
  });

  const fail = (status, fields, lines) => {
    for (const signal of STOP_SIGNALS) process.off(signal, onSignal);
    say(lines);
    output.error({
      ...fields,
      message: lines.map((line) => line.trim()).join(' '),
      ...('function' in fields ? { library: libraryStatus(lib) } : {}),
    });
    closeFile();
    process.exitCode = status;
  };

  // Everything the user typed is checked before the library is touched.
  let config;
  try {
    config = command.prepare ? command.prepare(options, { env, say }) : undefined;
  } catch (error) {
    fail(EXIT_FAILURE, { stage: 'options' }, [error.message]);
    return;
  }

  // --simulate: the show checked whole and the addon pointed at the
  // simulator, before Init loads a library; it plays once registered.
  let simulation = null;
  if (options.simulate !== undefined) {
    try {
      const show = options.simulate === true ? null : path.resolve(options.simulate);
      simulation = prepareSimulation({ show, speed: options.speed, loop: options.loop });
    } catch (error) {
      fail(EXIT_FAILURE, { stage: 'simulate' }, [`--simulate: ${error.message}`]);
      return;
    }
  }

  if (options.library !== undefined) {
    // The user's own explicit choice: a relative path is theirs, from here.
    try {
      lib.setLibraryPath(path.resolve(options.library));
    } catch (error) {
      fail(EXIT_FAILURE, { function: 'setLibraryPath', result: null }, [`--library: ${error.message}`]);
      return;
    }
  }

  let init;
  try {
    init = options.appId === undefined ? lib.Init() : lib.Init(options.appId);
  } catch (error) {
    if (!(error instanceof TypeError)) throw error;
    fail(EXIT_FAILURE, { function: 'Init', result: null }, [`--app-id: ${error.message}`]);
    return;
  }
  if (isLibraryFailure(lib, init)) {
    fail(EXIT_LIBRARY, { function: 'Init', result: init }, libraryProblem(lib, 'Init', init, libraryStatus(lib)));
    return;
  }

  const startedAt = performance.now();
  const counts = { events: 0, effects: 0, statuses: 0 };
  const events = lib.events;
  // starting -> running -> stopping -> stopped; or starting -> refused ->
  // stopped when the library refuses the registration.
  let state = 'starting';
  let attached = {};
  let cancelTimer = null;

  // Events come on later turns of the loop than the registration, so never
  // before the start is done.
  const deliver = (event, colours) => {
    if (state !== 'running') return;
    const seq = counts.events++;
    if (colours === undefined) ++counts.statuses;
    else ++counts.effects;
    if (attached.event) attached.event(event, colours, seq);
    if (counts.events === options.count) stop('count');
  };
  const onEffect = (effect, colours) => deliver(effect, colours);
  const onStatus = (value) => deliver(value, undefined);

  // Last resort when something ends the process without a stop: the library
  // must not go on calling into a process that is going away.
  const onExit = () => {
    if (state === 'running' || state === 'starting') lib.UnRegisterEventNotification();
    if (state !== 'stopped') {
      lib.UnInit();
      if (output.close) output.close();
    }
  };

  // The emitter tells of a refused registration on the next tick: at the
  // start, before anything is attached; later (the library refusing a
  // registration made again), as a stop.
  const onRegisterError = (error) => {
    const result = error.result;
    const status = isLibraryFailure(lib, result) ? EXIT_LIBRARY : EXIT_FAILURE;
    const lines = isLibraryFailure(lib, result)
      ? libraryProblem(lib, 'RegisterEventNotification', result, libraryStatus(lib))
      : [error.message];
    const fields = { function: 'RegisterEventNotification', result };
    if (state === 'refused') {
      // The emitter has let the refused registration go already; the
      // command's part goes, then UnInit.
      events.off('error', onRegisterError);
      events.off('effect', onEffect);
      const finish = () => {
        lib.UnInit();
        state = 'stopped';
        process.off('exit', onExit);
        fail(status, fields, lines);
      };
      const released = attached.release ? attached.release() : undefined;
      if (released && typeof released.then === 'function') released.then(finish, finish);
      else finish();
    } else if (state === 'running') {
      say(lines);
      output.error({ ...fields, message: lines.map((line) => line.trim()).join(' '), library: libraryStatus(lib) });
      stop('register failed', status);
    }
  };

  stop = (reason, status = EXIT_OK) => {
    if (state !== 'running') return;
    state = 'stopping';
    if (cancelTimer !== null) cancelTimer();
    if (simulation !== null) simulation.stop();
    for (const signal of STOP_SIGNALS) process.off(signal, onSignal);
    // The vendor's own call, for its result in the stop line. The emitter
    // is not told: its listeners stay on it, idle, for the few turns the
    // process has left (no event reaches them once the registration ends,
    // and the event loop's hold went with it).
    const unregister = lib.UnRegisterEventNotification();
    const finish = (failure) => {
      events.off('error', onRegisterError);
      const uninit = lib.UnInit();
      state = 'stopped';
      process.off('exit', onExit);
      if (failure) say([failure.message]);
      output.end({
        reason,
        unregister,
        uninit,
        ...counts,
        ...(attached.summary ? attached.summary() : {}),
        seconds: Math.round(performance.now() - startedAt) / 1000,
      });
      closeFile();
      process.exitCode = failure ? EXIT_FAILURE : status;
    };
    const released = attached.release ? attached.release() : undefined;
    if (released && typeof released.then === 'function') released.then(() => finish(), finish);
    else finish();
  };

  // The command's part first: what it sets up (the bridge's connections)
  // is under way before the first event can arrive.
  try {
    attached = command.attach ? command.attach({ options, config, lib, output, startedAt, stop, say }) || {} : {};
  } catch (error) {
    lib.UnInit();
    fail(EXIT_FAILURE, { stage: command.name || 'start' }, [error.message]);
    return;
  }

  process.on('exit', onExit);
  events.on('error', onRegisterError);
  events.on('effect', onEffect);
  if (!events.registered) {
    // Refused: 'error' comes on the next tick. Not a second listener, which
    // would try again.
    state = 'refused';
    return;
  }
  events.on('status', onStatus);
  state = 'running';
  if (options.durationS !== undefined) cancelTimer = after(options.durationS * 1000, () => stop('duration'));
  output.begin({
    library: lib.addonInfo.libraryName,
    addon: lib.addonInfo.path,
    appId: options.appId === undefined ? 'built-in' : options.appId,
    init,
    ...(simulation !== null ? { simulate: options.simulate === true ? 'built-in' : options.simulate } : {}),
    ...attached.info,
  }, attached.sample);
  // A show file that has played out ends the run, once its last events
  // (queued on the way to this thread) are in.
  if (simulation !== null) simulation.play(() => setImmediate(() => stop('show ended')));
}

module.exports = { EXIT_FAILURE, EXIT_LIBRARY, EXIT_OK, LONGEST_TIMER_MS, after, runSession };
