'use strict';
// Source of a worker that keeps the simulator firing bursts from several
// library threads until told to stop; it loads only the simulator's
// control module, never the addon. workerData: { control, threads, perBurst, stop }
// where `stop` is a SharedArrayBuffer whose first Int32 becomes 1 to stop.
const FIRING_WORKER = `
  const { parentPort, workerData } = require('node:worker_threads');
  const sim = require(workerData.control);
  const stop = new Int32Array(workerData.stop);
  let bursts = 0;
  while (Atomics.load(stop, 0) === 0) {
    sim.fireBurst(workerData.threads, workerData.perBurst);
    bursts++;
  }
  parentPort.postMessage(bursts);
`;

module.exports = { FIRING_WORKER };
