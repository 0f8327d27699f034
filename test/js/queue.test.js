'use strict';
// Delivery through the addon's own event queue, as a callback sees it: one
// callback per host call (microtasks in between), long backlogs in order,
// library threads that come and go.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');

test('microtasks and process.nextTick queued by a callback run before the next event', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const log = [];
    addon.RegisterEventNotification((v) => {
      log.push(`cb${v}`);
      queueMicrotask(() => log.push(`micro${v}`));
      process.nextTick(() => log.push(`tick${v}`));
      Promise.resolve().then(() => log.push(`then${v}`));
    });
    // Queued while this code runs: all three wait for the JavaScript thread.
    for (let i = 0; i < 3; ++i) sim.fireStatus(2, BigInt(i));
    await until(() => log.length === 12);
    addon.UnRegisterEventNotification();
    report(log);
  }));
  expectClean(assert, run);
  const log = run.results[0];
  for (let i = 0; i < 3; ++i) {
    const group = log.slice(4 * i, 4 * i + 4);
    assert.strictEqual(group[0], `cb${i}`, log.join(' '));
    assert.deepStrictEqual([...group.slice(1)].sort(), [`micro${i}`, `then${i}`, `tick${i}`], log.join(' '));
  }
});

test('a backlog built up while JavaScript is busy arrives whole and in order', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    addon.RegisterEventNotification((v) => seen.push(v));
    sim.startFiring(0);
    // Busy: the library's thread queues on its own meanwhile, block after block.
    const end = Date.now() + 150;
    while (Date.now() < end) { /* busy */ }
    const reported = sim.stopFiring();
    await until(() => seen.length >= reported, 60000);
    addon.UnRegisterEventNotification();
    let outOfOrder = 0;
    for (let i = 0; i < seen.length; ++i) if (seen[i] !== i) outOfOrder++;
    report({ reported, received: seen.length, outOfOrder });
  }), { timeoutMs: 90000 });
  expectClean(assert, run);
  const { reported, received, outOfOrder } = run.results[0];
  assert.ok(reported > 2000, `only ${reported} events in 150 ms`);
  assert.strictEqual(received, reported);
  assert.strictEqual(outOfOrder, 0);
});

test('library threads that come and go: every burst from fresh threads arrives', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    let total = 0;
    let outOfOrder = 0;
    let next = [];
    addon.RegisterEventNotification((v) => {
      const thread = v >>> 24;
      if ((next[thread] || 0) !== (v & 0xffffff)) outOfOrder++;
      next[thread] = (v & 0xffffff) + 1;
      total++;
    });
    for (let round = 1; round <= 40; ++round) {
      sim.fireBurst(4, 250);
      await until(() => total === round * 1000);
      next = [];
    }
    addon.UnRegisterEventNotification();
    report({ total, outOfOrder });
  }), { timeoutMs: 90000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { total: 40000, outOfOrder: 0 });
});
