'use strict';
// The effect object as a callback sees it: a fresh plain object of the
// callback's own environment with CL1..CL5 as ordinary data properties.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');
const scenarios = require('./scenarios/effect-object');

function checkShape(result) {
  assert.strictEqual(result.first.plain, true);
  assert.deepStrictEqual(result.first.names, ['CL1', 'CL2', 'CL3', 'CL4', 'CL5']);
  assert.strictEqual(result.first.symbols, 0);
  assert.strictEqual(result.first.extensible, true);
  assert.deepStrictEqual(result.first.descriptors, [2147483648, 16711680, 0, 4294967295, 1].map(
    (value) => ({ value, writable: true, enumerable: true, configurable: true })));
  assert.strictEqual(result.distinct, true, 'every event gets an object of its own');
  assert.deepStrictEqual(result.secondAfterChanges, { CL1: 1, CL2: 2, CL3: 3, CL4: 4, CL5: 5 });
}

test('an effect object is a fresh plain object with five ordinary data properties', async () => {
  const run = await runScenario(scenarios.onMainThread);
  expectClean(assert, run);
  checkShape(run.results[0]);
  assert.strictEqual(run.stdout, '');
});

test('in a worker the effect object belongs to the worker', async () => {
  const run = await runScenario(scenarios.inWorker);
  expectClean(assert, run);
  checkShape(run.results[0]);
});

// The object is built as a literal, which defines its own properties (and
// where no code can be compiled, natively, defining them the same way):
// what a script has put on Object.prototype (a setter, a read-only
// property) is never consulted, so it can neither swallow nor change a
// colour.
for (const [how, native] of [['as a literal', false], ['natively', true]]) {
  test(`a tampered Object.prototype neither hides nor alters a colour (built ${how})`, async () => {
    const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
      if (native) sim.faults(paths.addon).fail('napi_run_script', 1, 9);
      const setterCalls = [];
      Object.defineProperty(Object.prototype, 'CL1', {
        configurable: true,
        get() { return 'from the prototype'; },
        set(value) { setterCalls.push(value); },
      });
      Object.defineProperty(Object.prototype, 'CL2', { configurable: true, writable: false, value: -1 });
      Object.defineProperty(Object.prototype, 'CL3', { configurable: true, set() { throw new Error('setter ran'); } });
      const seen = [];
      addon.RegisterEventNotification((event) => seen.push(event));
      sim.fireEffect([0xffffffff, 2, 3, 4, 5]);
      await until(() => seen.length === 1);
      addon.UnRegisterEventNotification();
      const [effect] = seen;
      report({
        own: Object.getOwnPropertyNames(effect),
        values: [effect.CL1, effect.CL2, effect.CL3, effect.CL4, effect.CL5],
        descriptors: ['CL1', 'CL2', 'CL3'].map((k) => Object.getOwnPropertyDescriptor(effect, k)),
        setterCalls,
      });
    }, { native }), { faults: native });
    expectClean(assert, run);
    assert.deepStrictEqual(run.results[0], {
      own: ['CL1', 'CL2', 'CL3', 'CL4', 'CL5'],
      values: [4294967295, 2, 3, 4, 5],
      descriptors: [4294967295, 2, 3].map((value) => ({ value, writable: true, enumerable: true, configurable: true })),
      setterCalls: [],
    });
    assert.strictEqual(run.stdout, '');
  });
}

// A sloppy callback sees what a call from native code gives it, through the
// trampoline as well: `this` the global object, and `caller` null (a sloppy
// trampoline would show up there).
test("a sloppy callback's caller is null and its this the global object, for effects as for statuses", async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    globalThis.seenCalls = [];
    // Made sloppy on purpose: this scenario's own source is strict.
    const callback = new Function(`return function callback(event) {
      globalThis.seenCalls.push([typeof event, callback.caller === null, this === globalThis]);
    };`)();
    addon.RegisterEventNotification(callback);
    sim.fireStatus(2, 1n);
    sim.fireEffect([1, 2, 3, 4, 5]);
    sim.fireEffect([6, 7, 8, 9, 10]);
    await until(() => globalThis.seenCalls.length === 3);
    addon.UnRegisterEventNotification();
    report(globalThis.seenCalls);
  }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [['number', true, true], ['object', true, true], ['object', true, true]]);
});
