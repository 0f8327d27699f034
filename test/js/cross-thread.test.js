'use strict';
// A call on one thread never waits for a callback running on another: the
// main thread replaces or removes a worker's listener while the worker's
// callback is still running, and that callback itself waits for the main
// thread to be done.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');

// Shared words: 0 calls of the worker's callback, 1 set once the first call
// is under way, 2 set by the main thread once its own call has returned,
// 3 how the first call's wait for word 2 ended (1 woken, 2 timed out).
const WAITING_WORKER = `
  const { workerData } = require('node:worker_threads');
  const addon = require(workerData.addon);
  const words = new Int32Array(workerData.words);
  addon.RegisterEventNotification(() => {
    if (Atomics.add(words, 0, 1) !== 0) return;
    Atomics.store(words, 1, 1);
    const outcome = Atomics.wait(words, 2, 0, 10000);
    Atomics.store(words, 3, outcome === 'ok' ? 1 : 2);
  });
  Atomics.store(words, 4, 1);
`;

for (const call of ['UnRegisterEventNotification', 'UnInit', 'RegisterEventNotification']) {
  test(`${call} on the main thread while a worker's callback waits for it`, async () => {
    const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
      const { Worker } = require('node:worker_threads');
      const shared = new SharedArrayBuffer(20);
      const words = new Int32Array(shared);
      const worker = new Worker(WAITING_WORKER, { eval: true, workerData: { addon: paths.addon, words: shared } });
      const exited = new Promise((resolve) => worker.once('exit', resolve));
      await until(() => Atomics.load(words, 4) === 1);
      sim.fireStatus(2, 1n);
      await until(() => Atomics.load(words, 1) === 1);
      // Queued for the worker while its callback runs.
      sim.fireStatus(2, 2n);
      const seen = [];
      const result = CALL === 'RegisterEventNotification'
        ? addon.RegisterEventNotification((v) => seen.push(v))
        : addon[CALL]();
      Atomics.store(words, 2, 1);
      Atomics.notify(words, 2);
      sim.fireStatus(2, 3n);
      // The worker's hold on its loop was released on its own thread: with
      // nothing else to do it ends by itself.
      await exited;
      if (CALL === 'RegisterEventNotification') {
        await until(() => seen.includes(3));
        addon.UnRegisterEventNotification();
      }
      report({ result, calls: Atomics.load(words, 0), wait: Atomics.load(words, 3), seen });
    }, { WAITING_WORKER, CALL: call }), { timeoutMs: 40000 });
    expectClean(assert, run);
    const { result, calls, wait, seen } = run.results[0];
    assert.strictEqual(result, 0);
    assert.strictEqual(wait, 1, 'the main thread\'s call waited for the worker\'s callback (the callback\'s wait timed out)');
    assert.strictEqual(calls, 1, 'the old callback was called after the call that replaced it returned');
    // Event 2 was queued for the worker; only event 3 is the new callback's.
    assert.deepStrictEqual(seen, call === 'RegisterEventNotification' ? [3] : []);
  });
}
