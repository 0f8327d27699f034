'use strict';
// Workers that register are terminated mid-burst, round after round, while
// several library threads fire as fast as they can. A library thread that
// queued to a channel its environment was tearing down would crash here.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('../js/harness');
const { scenario } = require('../js/scenario-helpers');
const { FIRING_WORKER } = require('./firing');
const { workerRounds } = require('./sizes');

// Registers, says so, and says when its first event came.
const WORKER = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData);
  let count = 0;
  addon.RegisterEventNotification(() => { if (++count === 1) parentPort.postMessage('first'); });
  parentPort.postMessage('registered');
`;

test(`${workerRounds} workers terminated mid-burst while library threads fire`, async (t) => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    const stop = new SharedArrayBuffer(4);
    // One background thread of the simulator's plus bursts of three more.
    sim.startFiring(0);
    const firing = new Worker(FIRING_WORKER, {
      eval: true, workerData: { control: paths.control, threads: 3, perBurst: 2000, stop },
    });
    const bursts = new Promise((resolve, reject) => { firing.once('message', resolve); firing.once('error', reject); });
    let withEvents = 0;
    // Whatever happens, the firing stops, so that a failure ends the process.
    const stopFiring = () => Atomics.store(new Int32Array(stop), 0, 1);
    try {
      for (let round = 0; round < ROUNDS; round++) {
        const worker = new Worker(WORKER, { eval: true, workerData: paths.addon });
        // Terminated at a point that moves from round to round: as soon as it
        // registered, or once events reach it, a little later each time.
        const wanted = round % 2 === 0 ? 'registered' : 'first';
        const reached = await new Promise((resolve, reject) => {
          worker.on('message', (m) => { if (m === wanted) resolve(m); });
          worker.once('error', reject);
          worker.once('exit', () => resolve('exit'));
        });
        if (reached === 'first') withEvents++;
        const delay = round % 7;
        if (delay > 0) await new Promise((r) => setTimeout(r, delay));
        await worker.terminate();
      }
    } catch (e) {
      stopFiring();
      sim.stopFiring();
      throw e;
    }
    // The process is still sound: the main thread takes over and hears the library.
    const seen = [];
    addon.RegisterEventNotification((v) => seen.push(v));
    await until(() => seen.length >= 100, 60000).finally(stopFiring);
    addon.UnRegisterEventNotification();
    const burstCount = await bursts;
    const background = sim.stopFiring();
    report({ rounds: ROUNDS, withEvents, burstCount, background: Number(background), seen: seen.length >= 100 });
  }, { ROUNDS: workerRounds, FIRING_WORKER, WORKER }), { timeoutMs: 1200000 });
  expectClean(assert, run);
  const r = run.results[0];
  t.diagnostic(`${r.rounds} rounds (${r.withEvents} terminated after their first event); ` +
    `${r.burstCount} bursts of 3 x 2000 and ${r.background} background events fired meanwhile`);
  assert.strictEqual(r.rounds, workerRounds);
  assert.strictEqual(r.seen, true);
  assert.strictEqual(r.withEvents, Math.floor(workerRounds / 2));
});
