'use strict';
// The effect object as a callback sees it: a fresh plain object of the
// callback's own environment with CL1..CL5 as ordinary data properties.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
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
