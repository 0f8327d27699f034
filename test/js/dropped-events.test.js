'use strict';
// Memory runs out while the library reports: the events that find no room are
// dropped and counted, the library's thread is not slowed by trying malloc
// for each, and one process warning per environment says how many. Blocks are
// made to fail through the test build (sim.faults(path).failBlocks(count)).
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');

test('dropped for want of memory: counted, one warning per environment, delivery goes on', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const faults = sim.faults(paths.addon);
    const warnings = [];
    process.on('warning', (w) => warnings.push({ name: w.name, code: w.code, message: w.message }));
    let received = 0;
    addon.RegisterEventNotification(() => received++);
    const before = addon.extensions.droppedEvents();
    faults.failBlocks(1000000);
    // From this thread: nothing is delivered while the library reports, so
    // only the blocks the queue already holds take events (some 22,000
    // statuses).
    sim.fireBurst(1, 50000);
    await until(() => warnings.length > 0, 10000);
    await until(() => received + addon.extensions.droppedEvents() >= 50000, 10000);
    await new Promise((r) => setTimeout(r, 50));
    const first = { received, dropped: addon.extensions.droppedEvents(), warnings: warnings.length };
    sim.fireBurst(2, 50000);
    await until(() => received + addon.extensions.droppedEvents() >= 150000, 10000);
    await new Promise((r) => setTimeout(r, 50));
    const second = { received, dropped: addon.extensions.droppedEvents(), warnings: warnings.length };
    // Memory is back: everything arrives again.
    const attemptsLeft = faults.failBlocks(0);
    received = 0;
    sim.fireBurst(1, 20000);
    await until(() => received >= 20000, 10000);
    const third = { received, dropped: addon.extensions.droppedEvents() };
    addon.UnRegisterEventNotification();
    report({ before, first, second, third, warnings, attemptsLeft });
  }), { faults: true, timeoutMs: 60000 });
  expectClean(assert, run);
  const { before, first, second, third, warnings, attemptsLeft } = run.results[0];
  assert.strictEqual(before, 0);
  assert.ok(first.dropped > 0 && first.received > 0, JSON.stringify(first));
  assert.strictEqual(first.received + first.dropped, 50000);
  assert.strictEqual(first.warnings, 1);
  assert.strictEqual(second.received + second.dropped, 150000);
  assert.ok(second.dropped > first.dropped);
  assert.strictEqual(second.warnings, 1, 'one warning per environment');
  assert.deepStrictEqual(warnings, [{
    name: 'Warning',
    code: 'LIGHTING_BROADCAST_DROPPED',
    message: `${first.dropped} events of the broadcast library were dropped because memory ran out ` +
      '(droppedEvents() counts them)',
  }]);
  // Three library threads dropped tens of thousands of events between them:
  // malloc was tried a few dozen times at most, not once per event.
  assert.ok(1000000 - attemptsLeft <= 64, `${1000000 - attemptsLeft} allocations tried`);
  assert.deepStrictEqual(third, { received: 20000, dropped: second.dropped });
  assert.strictEqual(run.stdout, '');
});
