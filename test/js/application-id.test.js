'use strict';
// A run-time application id: the addon's extensions.init(id) passes the GUID
// a string spells to the library; anything else throws a TypeError before
// the library is even loaded. The package's Init(applicationId) is built on
// it, with undefined meaning the built-in id.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runScenario, expectClean, config, guidMemoryHex, addonPath } = require('./harness');

const LIB = path.resolve(__dirname, '..', '..', 'lib');

const ID = '0a1b2c3d-4e5f-6789-abcd-ef0123456789';

test('a GUID string is passed as that id, in any of its spellings', async () => {
  const spellings = [ID, ID.toUpperCase(), `{${ID}}`, `{${ID.toUpperCase()}}`, 'ffffffff-ffff-ffff-ffff-ffffffffffff',
    '00000000-0000-0000-0000-000000000000'];
  // The scenario is handed over as source, with the spellings written in.
  const run = await runScenario(`(addon, sim, report) => {
    sim.setResult('Init', 17);
    report(${JSON.stringify(spellings)}.map((id) => addon.extensions.init(id)));
    report(addon.Init());
    report(addon.Init(undefined, 'ignored'));
    report(sim.initGuids());
  }`);
  expectClean(assert, run);
  assert.deepStrictEqual(run.results.slice(0, 3), [spellings.map(() => 17), 17, 17]);
  const builtIn = guidMemoryHex(config.applicationId);
  assert.deepStrictEqual(run.results[3], [...spellings.map(guidMemoryHex), builtIn, builtIn]);
  // The layout once by hand: Data1..Data3 little-endian, Data4 in order.
  assert.strictEqual(run.results[3][0], '3d2c1b0a5f4e8967abcdef0123456789');
});

// [source of the argument, how the message ends]
const BAD = [
  ['null', ' or undefined, not null'],
  ['42', ', not a number'],
  ['true', ', not a boolean'],
  ['({})', ', not an object'],
  [`[${JSON.stringify(ID)}]`, ', not an object'],
  [`() => ${JSON.stringify(ID)}`, ', not a function'],
  ['Symbol("id")', ', not a symbol'],
  ['10n', ', not a bigint'],
  ...[
    '',
    'not a guid',
    ID.slice(1),
    `${ID}0`,
    `{${ID}`,
    `${ID}}`,
    `(${ID})`,
    `{{${ID}}}`,
    ID.replace(/-/g, ''),
    ID.replace('-', '+'),
    ID.replace('a', 'g'),
    ` ${ID}`,
    ID.replace(/^0/, '\u00e9'),
    `${ID.slice(0, 35)}\u0000`,
  ].map((text) => [JSON.stringify(text), `): "${text}"`]),
  // Shown cut short.
  ['"x".repeat(100000)', `): "${'x'.repeat(47)}..."`],
];

test('anything else throws a TypeError and calls nothing, not even the loader', async () => {
  const run = await runScenario(`(addon, sim, report) => {
    for (const make of [${BAD.map(([source]) => `() => (${source})`).join(', ')}]) {
      try {
        report({ returned: addon.extensions.init(make()) });
      } catch (e) {
        report({ type: e.constructor.name, message: e.message, code: e.code });
      }
    }
  }`, { library: 'absent' });
  expectClean(assert, run);
  assert.strictEqual(run.results.length, BAD.length);
  BAD.forEach(([source, ending], i) => {
    assert.strictEqual(run.results[i].type, 'TypeError', `Init(${source}): ${JSON.stringify(run.results[i])}`);
    assert.match(run.results[i].message, /^Init: applicationId (must be a GUID string|is not a GUID) \("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", braces allowed\)/, source);
    assert.ok(run.results[i].message.endsWith(ending), `Init(${source}): ${run.results[i].message}`);
    assert.strictEqual(run.results[i].code, 'ERR_LIGHTING_BROADCAST_APPLICATION_ID', source);
  });
  // The library was never looked for: its failure message would be here.
  assert.strictEqual(run.stdout, '');
});

test('a refused id leaves the library untouched; the next good call goes through', async () => {
  const run = await runScenario(`(addon, sim, report) => {
    try { addon.extensions.init('nope'); } catch {}
    try { addon.extensions.init(7); } catch {}
    try { addon.extensions.init(); } catch {}
    report(sim.callCount('Init'));
    report(addon.extensions.init(${JSON.stringify(ID)}));
    report(sim.initGuids());
  }`);
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [0, 0, [guidMemoryHex(ID)]]);
});

test("the package's Init: undefined is the built-in id, a GUID string that id, anything else a coded TypeError", async () => {
  const run = await runScenario(`(addon, sim, report) => {
    const lb = require(${JSON.stringify(LIB)});
    sim.setResult('Init', 9);
    report([lb.Init(), lb.Init(undefined), lb.Init(${JSON.stringify(`{${ID.toUpperCase()}}`)})]);
    for (const bad of [null, 42, 'nope', {}]) {
      try {
        report({ returned: lb.Init(bad) });
      } catch (e) {
        report({ type: e.constructor.name, code: e.code });
      }
    }
    report(sim.initGuids());
  }`, { env: { LIGHTING_BROADCAST_ADDON: addonPath } });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [9, 9, 9]);
  assert.deepStrictEqual(run.results.slice(1, 5),
    new Array(4).fill({ type: 'TypeError', code: 'ERR_LIGHTING_BROADCAST_APPLICATION_ID' }));
  const builtIn = guidMemoryHex(config.applicationId);
  assert.deepStrictEqual(run.results[5], [builtIn, builtIn, guidMemoryHex(ID)]);
});
