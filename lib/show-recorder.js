'use strict';
// Records what the vendor library reports, through the package's events, as
// a show file (lib/show.js) that play() and `monitor --simulate FILE` play
// back. Each event's time is taken as it is delivered on the JavaScript
// thread, from the moment the recording starts listening.
//
// The addon hands over an event's value, not which library thread reported
// it nor a status event's type: a recording puts every event on thread 0 and
// every status at type 2. play(show, { threads }) deals a recording out to
// several threads again.
const fs = require('node:fs');
const { performance } = require('node:perf_hooks');
const { colours: colourWords } = require('./events');
const { formatEnd, formatEvent, formatHeader } = require('./show');

// Writes a show to `stream` as its events come: the first line at once,
// each event with its time from `start` (performance.now()), the end line
// at end().
class ShowWriter {
  constructor(stream, { start = performance.now(), info = {} } = {}) {
    this.stream = stream;
    this.start = start;
    this.events = 0;
    stream.write(formatHeader({ recorded: new Date().toISOString(), platform: process.platform, ...info }));
  }

  status(value) {
    this.stream.write(formatEvent({ t: performance.now() - this.start, thread: 0, status: value }));
    ++this.events;
  }

  // `colours`: the five words, CL1 first.
  effect(colours) {
    this.stream.write(formatEvent({ t: performance.now() - this.start, thread: 0, effect: colours }));
    ++this.events;
  }

  // Writes the end line; returns the show's length in ms.
  end() {
    const ms = performance.now() - this.start;
    this.stream.write(formatEnd(ms));
    return ms;
  }
}

function recordError(message) {
  const error = new TypeError(message);
  error.code = 'ERR_LIGHTING_BROADCAST_SIMULATOR_ARGUMENT';
  return error;
}

function checkLimit(value, name) {
  if (value !== undefined && (typeof value !== 'number' || !(value > 0))) {
    throw recordError(`record: ${name} must be a Number above 0; not ${String(value)}`);
  }
}

// Records into `destination` (a file name, or a writable stream that is
// left open) until `count` events, `duration` milliseconds, or `signal`
// aborts; the Promise gives { events, ms }. `info` adds fields to the
// show's first line (recorded, platform, library). `events` is the emitter
// to listen on (the package's own by default); listening registers with the
// library, and the last listener's removal at the end unregisters.
function record(destination, options = {}) {
  const { count, duration, signal, info = {} } = options;
  checkLimit(count, 'count');
  checkLimit(duration, 'duration');
  const emitter = options.events ?? require('./index').events;
  const toFile = typeof destination === 'string';
  if (!toFile && (destination === null || typeof destination?.write !== 'function')) {
    throw recordError('record(destination): destination must be a file name or a writable stream');
  }

  return new Promise((resolve, reject) => {
    const stream = toFile ? fs.createWriteStream(destination) : destination;
    let writer = null;
    let timer = null;
    let finished = false;

    const onStatus = (value) => {
      if (finished) return;
      writer.status(value);
      counted();
    };
    const onEffect = (effect) => {
      if (finished) return;
      writer.effect(colourWords(effect));
      counted();
    };
    const onError = (error) => finish(error);
    const onAbort = () => finish();

    function counted() {
      if (writer.events === count) finish();
    }

    function finish(error) {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      emitter.off('status', onStatus);
      emitter.off('effect', onEffect);
      emitter.off('error', onError);
      if (error) {
        if (toFile) stream.destroy();
        reject(error);
        return;
      }
      const ms = writer.end();
      const result = { events: writer.events, ms };
      if (toFile) {
        stream.end(() => resolve(result));
      } else {
        resolve(result);
      }
    }

    if (toFile) stream.once('error', (error) => finish(error));
    writer = new ShowWriter(stream, { info });
    if (signal?.aborted) {
      finish();
      return;
    }
    signal?.addEventListener('abort', onAbort, { once: true });
    if (duration !== undefined) timer = setTimeout(() => finish(), duration);
    writer.start = performance.now();
    emitter.on('error', onError);
    emitter.on('status', onStatus);
    emitter.on('effect', onEffect);
  });
}

module.exports = { ShowWriter, record };
