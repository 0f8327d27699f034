'use strict';
// A library that starts a thread per notification: many short-lived threads,
// eight at a time, three events each, while the JavaScript thread keeps up.
// Every event arrives in its thread's order, what the ended threads held goes
// back (the heap ends near where it started), and a burst afterwards is
// delivered about as fast as one on a fresh registration.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('../js/harness');
const { scenario } = require('../js/scenario-helpers');
const { churnThreads } = require('./sizes');
const { UNDER_SANITIZER } = require('./malloc-in-use');

const MALLOC = require.resolve('./malloc-in-use');
const AT_ONCE = 8;
const EACH = 3;
const BURST = 100000;
// Heap growth allowed after the churn: a few blocks kept for reuse and
// allocator slack, far below the 32 KiB a thread that was never given back.
const ALLOWED_GROWTH_BYTES = 4 * 1024 * 1024;
// The later burst against the first, generous for a shared machine; a walk
// over every thread that ever reported made it a hundred times slower.
const ALLOWED_SLOWDOWN = 4;

test(`${churnThreads} short-lived library threads: nothing kept, nothing slowed`, async (t) => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    const inUse = SAMPLE ? require(MALLOC).mallocInUse() : null;
    const heap = () => {
      if (!inUse) return 0;
      globalThis.gc();
      return inUse();
    };
    // Fires from a worker, so that this thread drains meanwhile.
    const fire = (threads, perThread, rounds) => new Promise((resolve, reject) => {
      const worker = new Worker(`
        const { parentPort, workerData: w } = require('node:worker_threads');
        const sim = require(w.control);
        for (let i = 0; i < w.rounds; i++) sim.fireBurst(w.threads, w.perThread);
        parentPort.postMessage('done');
      `, { eval: true, workerData: { control: paths.control, threads, perThread, rounds } });
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    let received = 0;
    let checking = false;
    const faults = [];
    const next = new Array(AT_ONCE).fill(0);
    const listener = (event) => {
      received++;
      if (!checking) return;
      if (typeof event !== 'number') return faults.length < 20 && faults.push(`not a status: ${event}`);
      const thread = event >>> 24;
      const seq = event & 0xffffff;
      if (seq !== next[thread] % EACH && faults.length < 20) faults.push(`thread ${thread}: ${seq} after ${next[thread]}`);
      next[thread]++;
    };
    const burst = async () => {
      received = 0;
      const started = process.hrtime.bigint();
      await fire(1, BURST, 1);
      await until(() => received >= BURST, 120000);
      return Number(process.hrtime.bigint() - started) / 1e6;
    };
    addon.RegisterEventNotification(listener);
    // Warm-up, so that the first sample already holds the allocators' own.
    await burst();
    const fresh = await burst();
    const before = heap();
    received = 0;
    checking = true;
    await fire(AT_ONCE, EACH, THREADS / AT_ONCE);
    await until(() => received >= THREADS * EACH, 600000);
    // Anything extra would arrive now.
    await new Promise((r) => setTimeout(r, 50));
    checking = false;
    const churned = received;
    const afterChurn = heap();
    const later = await burst();
    const afterBurst = heap();
    addon.UnRegisterEventNotification();
    report({ churned, faults, next, fresh, later, before, afterChurn, afterBurst });
  }, { THREADS: churnThreads, AT_ONCE, EACH, BURST, MALLOC, SAMPLE: !UNDER_SANITIZER }),
  { timeoutMs: 900000, execArgv: ['--expose-gc'] });
  expectClean(assert, run);
  const r = run.results[0];
  const mb = (n) => (n / 1048576).toFixed(1);
  t.diagnostic(`${r.churned} events from ${churnThreads} threads; heap ${mb(r.before)} MB before, ` +
    `${mb(r.afterChurn)} MB after the churn, ${mb(r.afterBurst)} MB after the burst; ` +
    `${BURST} events: ${r.fresh.toFixed(0)} ms fresh, ${r.later.toFixed(0)} ms after the churn`);
  assert.deepStrictEqual(r.faults, []);
  assert.strictEqual(r.churned, churnThreads * EACH);
  assert.deepStrictEqual(r.next, new Array(AT_ONCE).fill(churnThreads / AT_ONCE * EACH));
  if (!UNDER_SANITIZER) {
    assert.ok(r.afterChurn - r.before < ALLOWED_GROWTH_BYTES, `heap grew by ${mb(r.afterChurn - r.before)} MB`);
    assert.ok(r.afterBurst - r.before < ALLOWED_GROWTH_BYTES, `heap grew by ${mb(r.afterBurst - r.before)} MB`);
  }
  assert.ok(r.later < ALLOWED_SLOWDOWN * r.fresh + 50,
    `a burst took ${r.later.toFixed(0)} ms after the churn, ${r.fresh.toFixed(0)} ms on a fresh registration`);
});
