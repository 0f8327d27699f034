'use strict';
// Many library threads fire mixed status and effect events while the
// JavaScript thread drains them: every event must arrive once, in its
// thread's order, with its own colours.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('../js/harness');
const { scenario } = require('../js/scenario-helpers');
const { threads, perThread } = require('./sizes');

test(`${threads} library threads x ${perThread} mixed events, each one checked`, async (t) => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    // What the simulator sends as event `seq` of thread `index`.
    const expected = (id) => [id, ~id >>> 0, Math.imul(id, 2654435761) >>> 0,
      (id ^ 0xa5a5a5a5) >>> 0, ((id << 16) | (id >>> 16)) >>> 0];
    const next = new Array(THREADS).fill(0);
    const faults = [];
    let total = 0;
    let effects = 0;
    const fault = (what) => { if (faults.length < 20) faults.push(what); };
    addon.RegisterEventNotification((event) => {
      total++;
      const id = typeof event === 'number' ? event : event && event.CL1;
      if (typeof id !== 'number') return fault(`not an event: ${JSON.stringify(event)}`);
      const thread = id >>> 24;
      const seq = id & 0xffffff;
      if (thread >= THREADS) return fault(`thread ${thread}: ${JSON.stringify(event)}`);
      if (seq !== next[thread]) fault(`thread ${thread}: ${seq} after ${next[thread] - 1}`);
      next[thread] = seq + 1;
      if (seq % 3 === 2) {
        effects++;
        const want = expected(id);
        const got = typeof event === 'object' ? [event.CL1, event.CL2, event.CL3, event.CL4, event.CL5] : event;
        if (JSON.stringify(got) !== JSON.stringify(want)) fault(`effect ${id}: ${JSON.stringify(got)}`);
        if (Object.keys(event).join() !== 'CL1,CL2,CL3,CL4,CL5') fault(`effect keys ${Object.keys(event)}`);
      } else if (typeof event !== 'number') {
        fault(`status ${id} came as ${JSON.stringify(event)}`);
      }
    });
    // The burst runs from a worker, so that this thread drains meanwhile.
    const firing = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      require(workerData.control).fireMixedBurst(workerData.threads, workerData.perThread);
      parentPort.postMessage('done');
    `, { eval: true, workerData: { control: paths.control, threads: THREADS, perThread: PER_THREAD } });
    const started = Date.now();
    await new Promise((resolve, reject) => { firing.once('message', resolve); firing.once('error', reject); });
    const fired = Date.now();
    await until(() => total >= THREADS * PER_THREAD, 600000);
    // Anything extra would arrive now.
    await new Promise((r) => setTimeout(r, 100));
    addon.UnRegisterEventNotification();
    report({ total, effects, next, faults, firedMs: fired - started, drainedMs: Date.now() - started });
  }, { THREADS: threads, PER_THREAD: perThread }), { timeoutMs: 900000 });
  expectClean(assert, run);
  const r = run.results[0];
  t.diagnostic(`${r.total} events checked (${r.effects} effect events); fired in ${r.firedMs} ms, delivered in ${r.drainedMs} ms`);
  assert.deepStrictEqual(r.faults, []);
  assert.strictEqual(r.total, threads * perThread);
  assert.strictEqual(r.effects, threads * Math.floor(perThread / 3));
  assert.deepStrictEqual(r.next, new Array(threads).fill(perThread));
});
