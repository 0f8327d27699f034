'use strict';
// Two threads' emitters at the same instant: the main thread removes its last
// listener while a worker's emitter registers. Whichever comes first, the
// worker's registration must stand afterwards and get its events: the main
// thread's unregistering ends only a registration of its own, and is ordered
// with the worker's registration, library call included.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runScenario, expectClean } = require('../js/harness');
const { scenario } = require('../js/scenario-helpers');
const { mode } = require('./sizes');

const ROUNDS = { sanitize: 100, ci: 1000, full: 5000 }[mode];
const LIB = path.resolve(__dirname, '..', '..', 'lib');

test('an emitter letting go while a worker\'s registers: the worker keeps its registration and its events', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const { Worker } = require('node:worker_threads');
    const { events } = require(LIB);
    // [0] the round in which the main thread has let go.
    const words = new Int32Array(new SharedArrayBuffer(4));
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const { events } = require(${JSON.stringify(LIB)});
      const words = workerData;
      let round = 0;
      let got = 0;
      // Counts this round's events only.
      const listener = (v) => {
        if (v === round && ++got === 3) parentPort.postMessage({ got });
      };
      parentPort.on('message', (m) => {
        if (m.go !== undefined) {
          // Spins until the main thread lets go, then registers after a
          // pause of 0 to 40 us, so that the rounds cover every overlap.
          while (Atomics.load(words, 0) < m.go);
          const end = process.hrtime.bigint() + BigInt(Math.floor(Math.random() * 40000));
          while (process.hrtime.bigint() < end);
          round = m.go;
          got = 0;
          events.on('status', listener);
          parentPort.postMessage({ listening: true });
        } else if (m.done) {
          const registered = events.registered;
          events.off('status', listener);
          parentPort.postMessage({ registered, got });
        } else {
          parentPort.close();
        }
      });`, { eval: true, workerData: words });
    let messages = [];
    worker.on('message', (m) => messages.push(m));
    const heard = (key) => messages.find((m) => key in m);
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    const bad = [];
    const listener = () => {};
    for (let round = 1; round <= ROUNDS; round++) {
      messages = [];
      events.on('status', listener);
      worker.postMessage({ go: round });
      // Let the worker reach its spin, then both go at once.
      await pause(1);
      Atomics.store(words, 0, round);
      events.off('status', listener);
      await until(() => heard('listening'), 20000);
      // The announcements between the two threads have arrived.
      await pause(2);
      // The library still calls the addon, and the events reach the worker
      // (a worker whose registration was ended never gets them: it is given
      // a few seconds, which only such a round waits out).
      const library = sim.callbackState();
      for (let i = 0; i < 3; i++) sim.fireStatus(2, BigInt(round));
      const end = Date.now() + 5000;
      while (!heard('got') && Date.now() < end) await pause(1);
      worker.postMessage({ done: true });
      await until(() => heard('registered'), 20000);
      const { registered, got } = heard('registered');
      if (!registered || got !== 3 || events.registered || library !== 'set') {
        bad.push({ round, registered, got, main: events.registered, library });
      }
    }
    worker.postMessage({ end: true });
    await new Promise((resolve) => worker.once('exit', resolve));
    report({ rounds: ROUNDS, bad: bad.slice(0, 5), badRounds: bad.length });
  }, { LIB, ROUNDS }), { timeoutMs: 600000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { rounds: ROUNDS, bad: [], badRounds: 0 });
});
