'use strict';
// The native exports and the JavaScript functions in one Node.js process:
// one loaded library, one set of lines, and separate listeners.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean, config, guidMemoryHex } = require('./harness');
const { scenario } = require('./scenario-helpers');

// The GUID the control addon's callNative passes to the native Init.
const NATIVE_GUID = guidMemoryHex('11223344-5566-7788-99aa-bbccddeeff00');

test('native Init first, then the JavaScript one: one library, each with its own GUID', async () => {
  const run = await runScenario((addon, sim, report, paths) => {
    sim.setResult('Init', 0x80000001);
    report([sim.callNative(paths.addon, 'Init'), addon.Init(), sim.callNative(paths.addon, 'Init')]);
    report(sim.initGuids());
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [0x80000001, 0x80000001, 0x80000001]);
  assert.deepStrictEqual(run.results[1], [NATIVE_GUID, guidMemoryHex(config.applicationId), NATIVE_GUID]);
  assert.strictEqual(run.stdout, '');
});

test('without the library: native first writes the message once for both kinds of caller', async () => {
  const run = await runScenario((addon, sim, report, paths) => {
    report([sim.callNative(paths.addon, 'Init'), addon.Init(), sim.callNative(paths.addon, 'UnInit'),
      addon.UnRegisterEventNotification()]);
  }, { library: 'absent', loadControl: true });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [998, 998, 998, 998]);
  assert.strictEqual(run.stdout,
    `Unable to load library: ${config.libraryName}\nErr: LoadLibraryExW failed\n`);
});

test('a library without Init: one line whichever kind of caller comes first', async () => {
  const run = await runScenario((addon, sim, report, paths) => {
    report([sim.callNative(paths.addon, 'Init'), addon.Init(), sim.callNative(paths.addon, 'Init')]);
  }, { library: 'no-Init' });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [1168, 1168, 1168]);
  assert.strictEqual(run.stdout, "Could not find symbol 'Init', GetProcAddress failed\n");
});

test('native UnInit leaves the JavaScript listener registered and the process alive', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const seen = [];
    sim.setUnInitKeepsCallback(true);
    addon.RegisterEventNotification((v) => seen.push(v));
    report(sim.callNative(paths.addon, 'UnInit'));
    report(sim.callCount('UnInit'));
    sim.fireStatus(2, 11n);
    await until(() => seen.length === 1);
    report(seen);
    // Still registered: only the JavaScript teardown lets the process end.
    setTimeout(() => {
      report('tearing down');
      addon.UnRegisterEventNotification();
    }, 300);
  }), { timeoutMs: 15000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [0, 1, [11], 'tearing down']);
});

test('a process that only uses native UnInit after registering stays alive', async () => {
  const run = await runScenario((addon, sim, report, paths) => {
    addon.RegisterEventNotification(() => {});
    report(sim.callNative(paths.addon, 'UnInit'));
  }, { timeoutMs: 1500 });
  assert.deepStrictEqual(run.errors, []);
  assert.strictEqual(run.timedOut, true);
});
