'use strict';
// The scenarios of effect-object.test.js. The worker case starts this same
// file again as a worker, which describes the effects it sees there.
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { scenarios, until } = require('../scenario-file');

const WORKER_ROLE = 'describe-effects';

// Runs where the scenario is: on the main thread, or in a worker.
function describeEffects(addon, sim) {
  const seen = [];
  addon.RegisterEventNotification((event) => seen.push(event));
  sim.fireEffect([0x80000000, 0x00ff0000, 0, 0xffffffff, 1]);
  sim.fireEffect([1, 2, 3, 4, 5]);
  return until(() => seen.length === 2).then(() => {
    addon.UnRegisterEventNotification();
    const [first, second] = seen;
    const shape = (o) => ({
      plain: Object.getPrototypeOf(o) === Object.prototype,
      names: Object.getOwnPropertyNames(o),
      symbols: Object.getOwnPropertySymbols(o).length,
      descriptors: Object.getOwnPropertyNames(o).map((k) => Object.getOwnPropertyDescriptor(o, k)),
      extensible: Object.isExtensible(o),
    });
    const result = { first: shape(first), distinct: first !== second };
    first.CL1 = 7;
    delete first.CL2;
    first.extra = true;
    result.secondAfterChanges = { ...second };
    return result;
  });
}

if (!isMainThread && workerData && workerData.role === WORKER_ROLE) {
  const addon = require(workerData.paths.addon);
  const sim = require(workerData.paths.control);
  describeEffects(addon, sim).then((result) => parentPort.postMessage(result));
}

module.exports = scenarios(module, {
  async onMainThread(addon, sim, report) {
    report(await describeEffects(addon, sim));
  },

  async inWorker(addon, sim, report, until_, paths) {
    const worker = new Worker(__filename, { workerData: { role: WORKER_ROLE, paths } });
    report(await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    }));
    await worker.terminate();
  },
});
