'use strict';
// A callback that calls back into the addon from inside its own delivery.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');
const fileScenarios = require('./scenarios/reentrancy');

for (const teardown of ['UnRegisterEventNotification', 'UnInit']) {
  test(`a callback that calls ${teardown} stops after the first event`, async () => {
    const run = await runScenario(fileScenarios.teardownInsideCallback, { values: { teardown }, timeoutMs: 15000 });
    expectClean(assert, run);
    assert.deepStrictEqual(run.results[0], { seen: [1, 'after'], inner: 0, state: 'none' });
  });
}

test('a callback that registers another one hands over the following events', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    let registry;
    let collected = false;
    (() => {
      const first = (v) => {
        seen.push(['first', v]);
        addon.RegisterEventNotification((w) => seen.push(['second', w]));
        // Still running after its own replacement.
        seen.push(['first done', v]);
      };
      registry = new FinalizationRegistry(() => { collected = true; });
      registry.register(first, 'first');
      addon.RegisterEventNotification(first);
    })();
    sim.fireStatus(2, 1n);
    sim.fireStatus(2, 2n);
    await until(() => seen.length === 3);
    sim.fireStatus(2, 3n);
    await until(() => seen.length === 4);
    // The replaced callback is not kept alive by the addon.
    for (let i = 0; i < 20 && !collected; i++) {
      global.gc();
      await new Promise((r) => setTimeout(r, 10));
    }
    addon.UnRegisterEventNotification();
    report({ seen, collected });
  }), { execArgv: ['--expose-gc'] });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], {
    seen: [['first', 1], ['first done', 1], ['second', 2], ['second', 3]],
    collected: true,
  });
});

test('a callback that re-registers itself and tears down several times in one call', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    const results = [];
    const self = (v) => {
      seen.push(v);
      if (v === 1) {
        results.push(addon.RegisterEventNotification(self));
        results.push(addon.UnRegisterEventNotification());
        results.push(addon.RegisterEventNotification(self));
        results.push(addon.UnInit());
        results.push(addon.RegisterEventNotification(self));
      }
    };
    addon.RegisterEventNotification(self);
    sim.fireStatus(2, 1n);
    await until(() => results.length === 5);
    sim.fireStatus(2, 2n);
    await until(() => seen.length === 2);
    addon.UnRegisterEventNotification();
    report({ seen, results });
  }), { timeoutMs: 15000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { seen: [1, 2], results: [0, 0, 0, 0, 0] });
});

test('a callback that throws a TypeError from a bad re-registration keeps its listener', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    let message;
    addon.RegisterEventNotification((v) => {
      seen.push(v);
      try { addon.RegisterEventNotification(); } catch (e) { message = e.message; }
    });
    sim.fireStatus(2, 1n);
    sim.fireStatus(2, 2n);
    await until(() => seen.length === 2);
    addon.UnRegisterEventNotification();
    report({ seen, message });
  }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { seen: [1, 2], message: 'not enough arguments' });
});
