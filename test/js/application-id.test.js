'use strict';
// Init(applicationId): a GUID string passes that id to the library; anything
// else but undefined throws a TypeError before the library is even loaded.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean, config, guidMemoryHex } = require('./harness');
const { BAD, ID, ...scenarios } = require('./scenarios/application-id');

test('a GUID string is passed as that id, in any of its spellings', async () => {
  const spellings = [ID, ID.toUpperCase(), `{${ID}}`, `{${ID.toUpperCase()}}`, 'ffffffff-ffff-ffff-ffff-ffffffffffff',
    '00000000-0000-0000-0000-000000000000'];
  const run = await runScenario(scenarios.spellings, { values: { spellings } });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results.slice(0, 3), [spellings.map(() => 17), 17, 17]);
  const builtIn = guidMemoryHex(config.applicationId);
  assert.deepStrictEqual(run.results[3], [...spellings.map(guidMemoryHex), builtIn, builtIn]);
  // The layout once by hand: Data1..Data3 little-endian, Data4 in order.
  assert.strictEqual(run.results[3][0], '3d2c1b0a5f4e8967abcdef0123456789');
});

test('anything else throws a TypeError and calls nothing, not even the loader', async () => {
  const run = await runScenario(scenarios.refusedArguments, { library: 'absent' });
  expectClean(assert, run);
  assert.strictEqual(run.results.length, BAD.length);
  BAD.forEach(([source, , ending], i) => {
    assert.strictEqual(run.results[i].type, 'TypeError', `Init(${source}): ${JSON.stringify(run.results[i])}`);
    assert.match(run.results[i].message, /^Init: applicationId (must be a GUID string|is not a GUID) \("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", braces allowed\)/, source);
    assert.ok(run.results[i].message.endsWith(ending), `Init(${source}): ${run.results[i].message}`);
  });
  // The library was never looked for: its failure message would be here.
  assert.strictEqual(run.stdout, '');
});

test('a refused id leaves the library untouched; the next good call goes through', async () => {
  const run = await runScenario(scenarios.refusedThenGood);
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [0, 0, [guidMemoryHex(ID)]]);
});
