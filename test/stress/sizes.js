'use strict';
// How hard the stress suites push. `npm run test:stress` runs the full sizes;
// CI sets BROADCAST_STRESS=ci for a form that finishes on 2 cores, and
// BROADCAST_STRESS=sanitize in the sanitizer legs, which run 5 to 20 times
// slower.
const SIZES = {
  sanitize: { threads: 8, perThread: 25000, workerRounds: 100, cycles: 2000, workerOnlyRounds: 5, churnThreads: 2000 },
  ci: { threads: 8, perThread: 125000, workerRounds: 1000, cycles: 10000, workerOnlyRounds: 20, churnThreads: 10000 },
  full: { threads: 8, perThread: 1000000, workerRounds: 5000, cycles: 100000, workerOnlyRounds: 200, churnThreads: 20000 },
};

const mode = process.env.BROADCAST_STRESS || 'full';
if (!SIZES[mode]) throw new Error(`BROADCAST_STRESS must be one of ${Object.keys(SIZES).join(', ')}: '${mode}'`);

module.exports = { mode, ...SIZES[mode] };
