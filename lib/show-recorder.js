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
    let recorded = 0;
    let start = 0;
    let timer = null;
    let finished = false;

    const onStatus = (value) => event({ status: value });
    const onEffect = (effect) => event({ effect: colourWords(effect) });
    const onError = (error) => finish(error);
    const onAbort = () => finish();

    function event(body) {
      if (finished) return;
      stream.write(formatEvent({ t: performance.now() - start, thread: 0, ...body }));
      if (++recorded === count) finish();
    }

    function finish(error) {
      if (finished) return;
      finished = true;
      const ms = performance.now() - start;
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
      stream.write(formatEnd(ms));
      const result = { events: recorded, ms };
      if (toFile) {
        stream.end(() => resolve(result));
      } else {
        resolve(result);
      }
    }

    if (toFile) stream.once('error', (error) => finish(error));
    stream.write(formatHeader({ recorded: new Date().toISOString(), platform: process.platform, ...info }));
    if (signal?.aborted) {
      finish();
      return;
    }
    signal?.addEventListener('abort', onAbort, { once: true });
    if (duration !== undefined) timer = setTimeout(() => finish(), duration);
    start = performance.now();
    emitter.on('error', onError);
    emitter.on('status', onStatus);
    emitter.on('effect', onEffect);
  });
}

module.exports = { record };
