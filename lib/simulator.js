'use strict';
// require('lighting-broadcast/simulator'): the package's simulator of the
// vendor library, for an application's own tests and demos on a machine
// without the vendor's software. simulate() points the addon at the
// simulator's file (broadcast-simulator.so / .dll, shipped beside the addon)
// through setLibraryPath, before the library is first loaded; the addon does
// not know it is a simulator. The simulator's control functions are reached
// through a small module of its own (broadcast-simulator-control.node), which
// opens the same file by path, so both talk to the one loaded library.
const fs = require('node:fs');
const path = require('node:path');
const lib = require('./index');
const { MAX_THREADS, ShowError, parseShow, readShow } = require('./show');
const { record } = require('./show-recorder');

const SIMULATOR_FILE = process.platform === 'win32' ? 'broadcast-simulator.dll' : 'broadcast-simulator.so';
const CONTROL_FILE = 'broadcast-simulator-control.node';
// The vendor's functions by their index in the simulator's tables.
const FUNCTIONS = ['Init', 'RegisterEventNotification', 'UnInit', 'UnRegisterEventNotification'];
const MAX_WORD = 0xffffffff;
const EFFECT_TYPE = 1;
const STATUS_TYPE = 2;
const BUILT_IN_RATE = 30;
const POLL_MS = 5;

const CODES = {
  argument: 'ERR_LIGHTING_BROADCAST_SIMULATOR_ARGUMENT',
  loaded: 'ERR_LIGHTING_BROADCAST_SIMULATE_LOADED',
  missing: 'ERR_LIGHTING_BROADCAST_NO_SIMULATOR',
  notSimulated: 'ERR_LIGHTING_BROADCAST_NOT_SIMULATED',
  playing: 'ERR_LIGHTING_BROADCAST_SIMULATOR_PLAYING',
};

function coded(ErrorType, code, message) {
  const error = new ErrorType(message);
  error.code = code;
  return error;
}

function argumentError(message) {
  return coded(TypeError, CODES.argument, message);
}

// Where the simulator and its control module are: beside the addon that
// was loaded, else in the package's own prebuilds for this platform.
function findFiles() {
  const dirs = [
    path.dirname(lib.addonInfo.path),
    path.join(__dirname, '..', 'prebuilds', `${process.platform}-${process.arch}`),
  ].filter((dir, i, all) => all.indexOf(dir) === i);
  for (const dir of dirs) {
    const library = path.join(dir, SIMULATOR_FILE);
    const control = path.join(dir, CONTROL_FILE);
    if (fs.existsSync(library) && fs.existsSync(control)) return { library, control };
  }
  return {
    error: coded(
      Error,
      CODES.missing,
      `lighting-broadcast: no simulator for ${process.platform}-${process.arch}; tried ${dirs
        .map((dir) => path.join(dir, SIMULATOR_FILE))
        .join(', ')} (a build makes it with npm run build; the package ships it for linux-x64 and win32-x64)`,
    ),
  };
}

let control = null;
let libraryPath = null;
let playing = null;

function controls() {
  if (control === null) {
    throw coded(Error, CODES.notSimulated, 'lighting-broadcast/simulator: call simulate() first');
  }
  return control;
}

function functionIndex(fn, where) {
  const index = FUNCTIONS.indexOf(fn);
  if (index < 0) throw argumentError(`${where}: fn must be one of ${FUNCTIONS.join(', ')}; not ${String(fn)}`);
  return index;
}

function checkWord(value, what) {
  if (!Number.isInteger(value) || value < 0 || value > MAX_WORD) {
    throw argumentError(`${what} must be an integer from 0 to ${MAX_WORD}; not ${String(value)}`);
  }
  return value;
}

function checkThread(options, where) {
  const thread = options?.thread ?? 0;
  if (!Number.isInteger(thread) || thread < 0 || thread >= MAX_THREADS) {
    throw argumentError(`${where}: thread must be an integer from 0 to ${MAX_THREADS - 1}; not ${String(thread)}`);
  }
  return thread;
}

// Points the addon at the simulator and starts it afresh: calls and
// application ids forgotten, every result 0, nothing playing; then
// `options.results` ({ Init: 5, ... }) set. Again later: the same, as long
// as the library loaded is the simulator.
function simulate(options = {}) {
  if (options === null || typeof options !== 'object') throw argumentError('simulate(options): options must be an object');
  const results = options.results ?? {};
  if (results === null || typeof results !== 'object') throw argumentError('simulate: results must be an object');
  for (const [fn, value] of Object.entries(results)) {
    functionIndex(fn, 'simulate: results');
    checkWord(value, `simulate: results.${fn}`);
  }
  const status = lib.libraryStatus();
  const files = findFiles();
  if (files.error) throw files.error;
  if (status.state !== 'not-loaded' && (status.state !== 'loaded' || status.path !== files.library)) {
    throw coded(
      Error,
      CODES.loaded,
      `lighting-broadcast/simulator: simulate() must come before the first call that loads the vendor library; ` +
        `it was ${status.state === 'loaded' ? `loaded from ${status.path}` : `tried already (${status.name}: ${status.reason})`}`,
    );
  }
  if (control === null) {
    // Opened first: the addon is pointed at a simulator that loads.
    try {
      const module = require(files.control);
      module.open(files.library);
      control = module;
    } catch (error) {
      const failure = coded(Error, CODES.missing, `lighting-broadcast: the simulator did not load: ${error.message}`);
      failure.cause = error;
      throw failure;
    }
    libraryPath = files.library;
  }
  if (status.state === 'not-loaded') lib.setLibraryPath(files.library);
  stopPlaying();
  control.reset();
  for (const [fn, value] of Object.entries(results)) control.setResult(FUNCTIONS.indexOf(fn), value);
  return { path: libraryPath };
}

// Forgets the calls and application ids, sets every result back to 0 and
// stops what is playing.
function reset() {
  controls();
  stopPlaying();
  control.reset();
}

// The simulator's `fn` returns `value` from now on.
function setResult(fn, value) {
  const index = functionIndex(fn, 'setResult');
  checkWord(value, 'setResult: value');
  controls().setResult(index, value);
}

// How often `fn` was called since simulate() or reset(); without `fn`, all
// four by name.
function calls(fn) {
  const sim = controls();
  if (fn === undefined) return Object.fromEntries(FUNCTIONS.map((name, i) => [name, sim.callCount(i)]));
  return sim.callCount(functionIndex(fn, 'calls'));
}

// The 16 bytes of a GUID as Windows lays it out, as "{xxxxxxxx-xxxx-...}".
function guidText(hex) {
  const bytes = Buffer.from(hex, 'hex');
  const part = (buffer) => buffer.toString('hex');
  const d1 = bytes.readUInt32LE(0).toString(16).padStart(8, '0');
  const d2 = bytes.readUInt16LE(4).toString(16).padStart(4, '0');
  const d3 = bytes.readUInt16LE(6).toString(16).padStart(4, '0');
  return `{${d1}-${d2}-${d3}-${part(bytes.subarray(8, 10))}-${part(bytes.subarray(10, 16))}}`;
}

// The application ids the Init calls received, in order.
function applicationIds() {
  return controls().initGuids().map(guidText);
}

// One status event of `type` (any but 1, the effect) with `value` (a
// Number up to 32 bits, or a BigInt of up to 64 for the full pointer-sized
// parameter), reported on library thread `options.thread`; returns once the
// library's callback has returned (the addon then delivers it on the
// JavaScript thread, soon after).
function fireStatus(type, value, options) {
  checkWord(type, 'fireStatus: type');
  if (type === EFFECT_TYPE) throw argumentError('fireStatus: type 1 is the effect event; use fireEffect');
  let low;
  let high;
  if (typeof value === 'bigint') {
    if (value < 0n || value > 0xffffffffffffffffn) throw argumentError(`fireStatus: a BigInt value must fit in 64 bits; not ${value}`);
    low = Number(value & 0xffffffffn);
    high = Number(value >> 32n);
  } else {
    low = checkWord(value, 'fireStatus: value');
    high = 0;
  }
  const thread = checkThread(options, 'fireStatus');
  controls().fireStatus(thread, type, low, high);
}

function colourWords(colours) {
  const words = Array.isArray(colours)
    ? colours
    : colours !== null && typeof colours === 'object'
      ? [colours.CL1, colours.CL2, colours.CL3, colours.CL4, colours.CL5]
      : null;
  if (words === null || words.length !== 5) {
    throw argumentError('fireEffect: colours must be five words, [CL1, ..., CL5] or { CL1, ..., CL5 }');
  }
  words.forEach((word, i) => checkWord(word, `fireEffect: CL${i + 1}`));
  return words;
}

// One effect event with the five colour words, reported on library thread
// `options.thread` from a record in the simulator's memory; returns as
// fireStatus does.
function fireEffect(colours, options) {
  const words = colourWords(colours);
  const thread = checkThread(options, 'fireEffect');
  controls().fireEffect(thread, ...words);
}

function showFrom(show) {
  if (typeof show === 'string') return readShow(show);
  if (Array.isArray(show)) return parseShow(show.map((event) => JSON.stringify(event)).join('\n'));
  if (show !== null && typeof show === 'object' && Array.isArray(show.events)) {
    // Checked as a file would be: the same faults, by event number.
    const lines = show.events.map((event) => JSON.stringify(event));
    if (show.end !== undefined) lines.push(JSON.stringify({ end: show.end }));
    return parseShow(lines.join('\n'));
  }
  throw argumentError('play(show): show must be a file name, a show ({ events, end }) or an array of events');
}

function checkPlayOptions(options) {
  if (options === null || typeof options !== 'object') throw argumentError('play: options must be an object');
  const speed = options.speed ?? 1;
  if (typeof speed !== 'number' || !Number.isFinite(speed) || speed <= 0) {
    throw argumentError(`play: speed must be a Number above 0; not ${String(options.speed)}`);
  }
  const loop = options.loop ?? false;
  if (typeof loop !== 'boolean') throw argumentError('play: loop must be a boolean');
  const threads = options.threads;
  if (threads !== undefined && (!Number.isInteger(threads) || threads < 1 || threads > MAX_THREADS)) {
    throw argumentError(`play: threads must be an integer from 1 to ${MAX_THREADS}; not ${String(threads)}`);
  }
  return { speed, loop, threads };
}

// The Promise of one playback: settles when the simulator has reported the
// last event (then one more turn of the loop, for the deliveries it queued)
// or at stop().
function watch(state, finish) {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  const done = (reported) => {
    if (playing !== state) return;
    playing = null;
    clearInterval(state.timer);
    setImmediate(() => resolve({ reported }));
  };
  state.stop = () => done(finish());
  if (state.poll) {
    state.timer = setInterval(() => {
      const [stillPlaying, reported] = control.playState();
      if (!stillPlaying) done(reported);
    }, POLL_MS);
  }
  playing = state;
  return promise;
}

// Plays a show through the simulator's threads with its recorded timing:
// `show` a file name, a parsed show or an array of events; without one, the
// built-in colour wheel (30 events a second times `speed`, until stop()).
// Options: `speed` (2: twice as fast), `loop` (start again at the show's
// end, until stop()), `threads` (deal the events out to that many library
// threads in turn, instead of the threads the show names). A malformed show
// throws a ShowError naming its line, and nothing is played. The Promise
// gives { reported }: how many events reached a registered callback.
function play(show, options = {}) {
  const sim = controls();
  const { speed, loop, threads } = checkPlayOptions(options);
  if (playing !== null) throw coded(Error, CODES.playing, 'play: a show is playing already; stop() it first');
  if (show === undefined || show === null) {
    const rate = Math.max(1, Math.min(1000000, Math.round(BUILT_IN_RATE * speed)));
    if (!sim.showStart(rate)) throw coded(Error, CODES.playing, 'play: the built-in show is playing already');
    return watch({ poll: false }, () => sim.showStop());
  }
  const { events, end } = showFrom(show);
  const count = events.length;
  const times = new Float64Array(count);
  const fields = new Uint32Array(count * 7);
  events.forEach((event, i) => {
    times[i] = Math.round((event.t * 1e6) / speed);
    const row = i * 7;
    fields[row] = threads === undefined ? event.thread : i % threads;
    if (event.effect) {
      fields[row + 1] = EFFECT_TYPE;
      fields.set(event.effect, row + 2);
    } else {
      fields[row + 1] = event.type ?? STATUS_TYPE;
      fields[row + 2] = event.status;
    }
  });
  // A loop of a show with no length still waits a millisecond a turn.
  const period = Math.max(Math.round((end * 1e6) / speed), loop ? 1e6 : 0, count > 0 ? times[count - 1] : 0);
  if (!sim.playStart(times, fields, period, loop)) {
    throw coded(Error, CODES.playing, 'play: the simulator is playing another show');
  }
  return watch({ poll: true }, () => sim.playStop());
}

// The simulator's file once simulate() has run, else null.
function simulatorPath() {
  return libraryPath;
}

function stopPlaying() {
  if (playing !== null) playing.stop();
}

// Stops what play() started; its Promise then settles.
function stop() {
  controls();
  stopPlaying();
}

module.exports = {
  simulate,
  reset,
  setResult,
  calls,
  applicationIds,
  fireStatus,
  fireEffect,
  play,
  stop,
  record,
  parseShow,
  readShow,
  ShowError,
  FUNCTIONS,
  MAX_THREADS,
  simulatorPath,
};
