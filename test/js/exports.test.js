'use strict';
// What JavaScript sees of the module: its exports, arguments, receivers,
// result numbers, and the application id passed to the library.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean, config, guidMemoryHex } = require('./harness');

const FUNCTIONS = ['Init', 'RegisterEventNotification', 'UnInit', 'UnRegisterEventNotification'];

test('exports the four functions in order, unnamed', async () => {
  const run = await runScenario((addon, sim, report) => {
    report(Object.keys(addon));
    report(Object.values(addon).map((f) => [typeof f, f.name]));
  }, { library: 'absent' });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], FUNCTIONS);
  assert.deepStrictEqual(run.results[1], FUNCTIONS.map(() => ['function', '']));
});

test('library results reach JavaScript as unsigned numbers', async () => {
  const run = await runScenario((addon, sim, report) => {
    const out = [];
    for (const value of [0, 1, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff]) {
      for (const name of ['Init', 'RegisterEventNotification', 'UnInit', 'UnRegisterEventNotification']) {
        sim.setResult(name, value);
      }
      out.push([value, addon.Init(), addon.RegisterEventNotification(() => {}), addon.UnInit(),
        addon.UnRegisterEventNotification()]);
    }
    report(out);
  });
  expectClean(assert, run);
  for (const [value, ...results] of run.results[0]) {
    assert.deepStrictEqual(results, [value, value, value, value], `library result ${value}`);
  }
});

test('arguments and receivers are ignored: every call of a function behaves alike', async () => {
  const run = await runScenario((addon, sim, report) => {
    sim.setResult('Init', 5);
    sim.setResult('UnInit', 6);
    sim.setResult('UnRegisterEventNotification', 8);
    const receivers = [undefined, null, 42, 'x', {}, addon];
    // A GUID-looking string is no application id for Init either.
    const argLists = [[], [1], ['hello'], [null], [undefined], [1, 'x', {}], ['a', {}, null],
      ['0a1b2c3d-4e5f-6789-abcd-ef0123456789'], [() => {}, Symbol('s'), 10n]];
    const seen = new Set();
    for (const name of ['Init', 'UnInit', 'UnRegisterEventNotification']) {
      for (const self of receivers) {
        for (const args of argLists) seen.add(`${name}=${addon[name].apply(self, args)}`);
      }
    }
    // Extra arguments after the callback change nothing either.
    sim.setResult('RegisterEventNotification', 7);
    seen.add(`Register=${addon.RegisterEventNotification.call(42, () => {}, 'extra', 3)}`);
    addon.UnRegisterEventNotification();
    report([...seen].sort());
    report(sim.callCount('Init'));
    report([...new Set(sim.initGuids())]);
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], ['Init=5', 'Register=7', 'UnInit=6', 'UnRegisterEventNotification=8']);
  assert.strictEqual(run.results[1], 6 * 9);
  // Every call passed the built-in id.
  assert.deepStrictEqual(run.results[2], [guidMemoryHex(config.applicationId)]);
});

test('without the library, Init with any arguments returns 998 and the two lines are written once', async () => {
  const run = await runScenario((addon, sim, report) => {
    report([addon.Init(1, 'x', {}), addon.Init(null), addon.Init('hello'), addon.Init.call({}),
      addon.Init('0a1b2c3d-4e5f-6789-abcd-ef0123456789')]);
  }, { library: 'absent' });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [998, 998, 998, 998, 998]);
  assert.strictEqual(run.stdout, `Unable to load library: ${config.libraryName}\nErr: LoadLibraryExW failed\n`);
});

test('the extensions sit on one non-enumerable, read-only property', async () => {
  const run = await runScenario((addon, sim, report) => {
    const d = Object.getOwnPropertyDescriptor(addon, 'extensions');
    report({ enumerable: d.enumerable, writable: d.writable, configurable: d.configurable });
    report(Object.keys(d.value).map((k) => [k, typeof d.value[k]]));
    report([Object.keys(addon), JSON.stringify(addon), Object.getOwnPropertyNames(addon)]);
  }, { library: 'absent', loadControl: false });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { enumerable: false, writable: false, configurable: false });
  assert.deepStrictEqual(run.results[1], ['init', 'register', 'unregister', 'libraryStatus', 'setLibraryPath', 'droppedEvents'].map((k) => [k, 'function']));
  assert.deepStrictEqual(run.results[2], [FUNCTIONS, '{}', [...FUNCTIONS, 'extensions']]);
});

test('Init passes the built-in application id, the same 16 bytes every call', async () => {
  const run = await runScenario((addon, sim, report) => {
    addon.Init();
    addon.UnInit();
    addon.Init(undefined);
    report(sim.initGuids());
    report(sim.callCount('Init'));
  });
  expectClean(assert, run);
  const expected = guidMemoryHex(config.applicationId);
  assert.deepStrictEqual(run.results[0], [expected, expected]);
  assert.strictEqual(run.results[1], 2);
});

test('a worker thread loads the addon and gets its own four functions', async () => {
  const run = await runScenario(async (addon, sim, report, paths) => {
    const { Worker } = require('node:worker_threads');
    sim.setResult('Init', 3);
    const source = `
      const { parentPort } = require('node:worker_threads');
      const addon = require(${JSON.stringify(paths.addon)});
      parentPort.postMessage({ keys: Object.keys(addon), init: addon.Init() });`;
    const worker = new Worker(source, { eval: true });
    let exitCode;
    const exited = new Promise((resolve) => worker.once('exit', (code) => resolve((exitCode = code))));
    const message = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
      // A worker that ends without a word would otherwise leave this child
      // to exit 0 with nothing reported.
      exited.then((code) => reject(new Error(`worker exited (${code}) before posting`)));
    });
    await exited;
    report({ ...message, exitCode });
    report(addon.Init());
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { keys: FUNCTIONS, init: 3, exitCode: 0 });
  assert.strictEqual(run.results[1], 3);
});
