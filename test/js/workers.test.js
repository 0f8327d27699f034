'use strict';
// Several JavaScript environments in one process: workers register, are
// terminated while the library keeps firing, and hand the listener over.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');
// A worker that registers, says so, and obeys a few orders.
const { LISTENING_WORKER: WORKER } = require('./listening-worker');

// One that only registers: nothing but the addon holds its event loop.
const QUIET_WORKER = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData);
  addon.RegisterEventNotification(() => {});
  parentPort.postMessage('registered');
`;

test('a worker terminated while the library fires; the main thread registers after', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    sim.startFiring(20);
    for (let round = 0; round < 5; round++) {
      const worker = new Worker(WORKER, { eval: true, workerData: paths.addon });
      await new Promise((resolve, reject) => {
        worker.on('message', (m) => { if (m === 'first') resolve(); });
        worker.once('error', reject);
      });
      await worker.terminate();
    }
    const seen = [];
    addon.RegisterEventNotification((v) => seen.push(v));
    await until(() => seen.length >= 10);
    addon.UnRegisterEventNotification();
    sim.stopFiring();
    report(seen.length >= 10);
  }, { WORKER }), { timeoutMs: 60000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [true]);
});

test('a worker terminated with a backlog of queued events frees them unrun', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    for (let round = 0; round < 3; round++) {
      const worker = new Worker(WORKER, { eval: true, workerData: paths.addon });
      await new Promise((resolve) => worker.on('message', (m) => { if (m === 'registered') resolve(); }));
      worker.postMessage('busy');
      sim.fireBurst(4, 2000);
      await worker.terminate();
    }
    // The slots still hold the dead worker's content: replacing it is fine.
    const seen = [];
    addon.RegisterEventNotification((v) => seen.push(v));
    sim.fireStatus(2, 42n);
    await until(() => seen.length === 1);
    addon.UnRegisterEventNotification();
    report(seen);
  }, { WORKER }), { timeoutMs: 60000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [[42]]);
});

test('the main thread taking over from a live worker lets the worker end by itself', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(QUIET_WORKER, { eval: true, workerData: paths.addon });
    await new Promise((resolve) => worker.on('message', (m) => { if (m === 'registered') resolve(); }));
    sim.fireStatus(2, 1n);
    const seen = [];
    addon.RegisterEventNotification((v) => seen.push(v));
    // The worker's callback and channel were released on the worker's own
    // thread; with nothing else to do, it ends.
    worker.unref();
    const exited = await Promise.race([
      new Promise((resolve) => worker.once('exit', () => resolve(true))),
      new Promise((resolve) => setTimeout(() => resolve(false), 5000).unref()),
    ]);
    sim.fireStatus(2, 2n);
    await until(() => seen.includes(2));
    addon.UnRegisterEventNotification();
    report({ exited, seen });
  }, { QUIET_WORKER }), { timeoutMs: 30000 });
  expectClean(assert, run);
  assert.strictEqual(run.results[0].exited, true);
  assert.deepStrictEqual(run.results[0].seen.filter((v) => v === 2), [2]);
});

test('a worker taking over from the main thread; its teardown frees everything', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    const mainSeen = [];
    addon.RegisterEventNotification((v) => mainSeen.push(v));
    const worker = new Worker(WORKER, { eval: true, workerData: paths.addon });
    await new Promise((resolve) => worker.on('message', (m) => { if (m === 'registered') resolve(); }));
    const first = new Promise((resolve) => worker.on('message', (m) => { if (m === 'first') resolve(); }));
    sim.fireStatus(2, 7n);
    await first;
    worker.postMessage('unregister');
    await new Promise((resolve) => worker.once('exit', resolve));
    report({ mainSeen, state: sim.callbackState() });
    // Nothing is left holding the main loop: the process ends by itself.
  }, { WORKER }), { timeoutMs: 20000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { mainSeen: [], state: 'none' });
});

test('process.exit with events still queued frees them unrun', async () => {
  const run = await runScenario((addon, sim, report) => {
    let calls = 0;
    addon.RegisterEventNotification(() => calls++);
    sim.fireBurst(4, 5000);
    for (let i = 0; i < 1000; i++) sim.fireEffect([i, 2, 3, 4, 5]);
    sim.startFiring(0);
    report('exiting');
    process.exit(0);
  }, { timeoutMs: 20000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, ['exiting']);
  // Nothing was delivered, so nothing was built: no "Throw" lines.
  assert.strictEqual(run.stdout, '');
});
