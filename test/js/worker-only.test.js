'use strict';
// Only workers load the addon. Node.js unloads a module when the last
// environment that loaded it ends, but the library still holds the addon's
// event callback and its threads go on calling it: the module must stay in
// memory, and its process-wide state must stay once per process.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean, config } = require('./harness');
const { scenario } = require('./scenario-helpers');

// Registers, says so once the first event has arrived, then either waits to
// be terminated or unregisters and lets its thread end.
const LISTENER = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.addon);
  let count = 0;
  addon.RegisterEventNotification(() => { if (++count === 1) parentPort.postMessage('first'); });
  parentPort.on('message', (m) => {
    if (m === 'unregister') { addon.UnRegisterEventNotification(); parentPort.close(); }
  });
`;

// The library's side: bursts from 4 library threads, one after another,
// until the main thread raises the flag.
const FIRER = `
  const { parentPort, workerData } = require('node:worker_threads');
  const sim = require(workerData.control);
  const flag = new Int32Array(workerData.flag);
  let bursts = 0;
  while (Atomics.load(flag, 0) === 0) { sim.fireBurst(4, 500); bursts++; }
  parentPort.postMessage(bursts);
`;

for (const ending of ['terminated', 'unregisters and ends']) {
  test(`the library fires on after the only worker with the addon ${ending === 'terminated' ? 'is terminated' : ending}`, async () => {
    const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
      const { Worker } = require('node:worker_threads');
      // A library may go on calling after UnRegisterEventNotification.
      sim.setUnRegisterKeepsCallback(true);
      const flag = new SharedArrayBuffer(4);
      const firer = new Worker(FIRER, { eval: true, workerData: { control: paths.control, flag } });
      const bursts = new Promise((resolve) => firer.once('message', resolve));
      const listener = new Worker(LISTENER, { eval: true, workerData: { addon: paths.addon } });
      await new Promise((resolve, reject) => {
        listener.on('message', (m) => { if (m === 'first') resolve(); });
        listener.once('error', reject);
      });
      if (ENDING === 'terminated') {
        await listener.terminate();
      } else {
        listener.postMessage('unregister');
        await new Promise((resolve) => listener.once('exit', resolve));
      }
      // The last environment with the addon is gone; the library is not.
      await new Promise((r) => setTimeout(r, 300));
      Atomics.store(new Int32Array(flag), 0, 1);
      report({ fired: (await bursts) > 0, state: sim.callbackState() });
    }, { LISTENER, FIRER, ENDING: ending }), { loadAddon: false, timeoutMs: 30000 });
    expectClean(assert, run);
    assert.deepStrictEqual(run.results, [{ fired: true, state: 'set' }]);
    assert.strictEqual(run.stdout, '');
  });
}

test('workers calling Init in turn without the library write the message once', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    const results = [];
    for (let round = 0; round < 3; round++) {
      const worker = new Worker(`
        const { parentPort, workerData } = require('node:worker_threads');
        parentPort.postMessage(require(workerData).Init());
      `, { eval: true, workerData: paths.addon });
      worker.once('message', (m) => results.push(m));
      await new Promise((resolve) => worker.once('exit', resolve));
    }
    report(results);
  }), { library: 'absent', loadAddon: false });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [[998, 998, 998]]);
  assert.strictEqual(run.stdout,
    `Unable to load library: ${config.libraryName}\nErr: LoadLibraryExW failed\n`);
});
