'use strict';
// Source of a worker that registers, says so ('registered', then 'first' at
// its first event), and obeys a few orders: 'unregister' (then its thread
// ends), 'busy' (its thread blocks for 200 ms). Started with the addon's
// path as its workerData.
const LISTENING_WORKER = `
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData);
  let count = 0;
  addon.RegisterEventNotification(() => { if (++count === 1) parentPort.postMessage('first'); });
  parentPort.on('message', (m) => {
    if (m === 'unregister') { addon.UnRegisterEventNotification(); parentPort.close(); }
    if (m === 'busy') { const end = Date.now() + 200; while (Date.now() < end) {} }
  });
  parentPort.postMessage('registered');
`;

module.exports = { LISTENING_WORKER };
