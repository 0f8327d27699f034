'use strict';
// An environment that ends with events still queued for it, or while it is
// registered: what was queued is freed unrun and silently, and nothing of the
// registration outlives the environment.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');

// Registers, then blocks its thread on the shared flag so that events queue
// up behind it; when woken it calls process.exit, unless it is terminated
// first.
const BLOCKED = `
  const { workerData } = require('node:worker_threads');
  const addon = require(workerData.addon);
  const flag = new Int32Array(workerData.flag);
  addon.RegisterEventNotification(() => {});
  Atomics.store(flag, 1, 1);
  Atomics.wait(flag, 0, 0);
  process.exit(0);
`;

for (const ending of ['terminated', 'process.exit']) {
  test(`effect events queued for a worker that ends by ${ending} print nothing`, async () => {
    const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
      const { Worker } = require('node:worker_threads');
      for (let round = 0; round < 3; round++) {
        const flag = new SharedArrayBuffer(8);
        const shared = new Int32Array(flag);
        const worker = new Worker(BLOCKED, { eval: true, workerData: { addon: paths.addon, flag } });
        const exited = new Promise((resolve) => worker.once('exit', resolve));
        await until(() => Atomics.load(shared, 1) === 1);
        for (let i = 0; i < 1000; i++) sim.fireEffect([i, 2, 3, 4, 5]);
        if (ENDING === 'terminated') {
          await worker.terminate();
        } else {
          Atomics.store(shared, 0, 1);
          Atomics.notify(shared, 0);
        }
        await exited;
      }
      report('done');
    }, { BLOCKED, ENDING: ending }), { loadAddon: false, timeoutMs: 60000 });
    expectClean(assert, run);
    assert.deepStrictEqual(run.results, ['done']);
    assert.strictEqual(run.stdout, '');
  });
}

// Each worker ends while its callback is registered: the callback's reference
// must be given back with its environment (a leak checker run over the suites
// reports it otherwise), and the next registration must not trip over it.
test('workers ending while registered leave nothing behind', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    const source = `
      const { parentPort, workerData } = require('node:worker_threads');
      const addon = require(workerData.addon);
      addon.RegisterEventNotification(() => parentPort.postMessage('event'));
      parentPort.postMessage('registered');
      if (workerData.exit) setImmediate(() => process.exit(0));
    `;
    for (const exit of [false, true, false, true]) {
      const worker = new Worker(source, { eval: true, workerData: { addon: paths.addon, exit } });
      const exited = new Promise((resolve) => worker.once('exit', resolve));
      await new Promise((resolve) => worker.on('message', (m) => { if (m === 'registered') resolve(); }));
      sim.fireStatus(2, 1n);
      if (!exit) await worker.terminate();
      await exited;
    }
    const seen = [];
    addon.RegisterEventNotification((v) => seen.push(v));
    sim.fireStatus(2, 2n);
    await until(() => seen.length === 1);
    addon.UnRegisterEventNotification();
    report(seen);
  }), { timeoutMs: 30000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [[2]]);
});
