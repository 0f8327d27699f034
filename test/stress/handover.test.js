'use strict';
// The registration handed from JavaScript thread to JavaScript thread while
// a library thread fires without pause: what a replaced callback may still
// see. A replacement made on the callback's own thread stops it at once; one
// made on another thread does not wait for it, so a delivery already under
// way on the old callback's thread may still finish, and that is all: at
// most one call after the replacement returned.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('../js/harness');
const { scenario } = require('../js/scenario-helpers');
const { mode } = require('./sizes');

// Turns of the main thread and three workers, in a ring.
const TURNS = { sanitize: 100, ci: 1000, full: 5000 }[mode];
const THREADS = 4;

// Run by every thread, the main one included. In its turn r a thread
// registers callback 2r, lets it receive events, replaces it with 2r + 1
// itself, and passes the turn on; the next thread's first registration then
// replaces 2r + 1 from another thread. Right after each registration returns
// the thread publishes its number; a callback that is called once a higher
// number is published counts a late call.
// words: [0] the turn, [1] the number published last; late[g] and calls[g]
// per registration g.
async function takeTurns(addon, me, shared) {
  const words = new Int32Array(shared.words);
  const late = new Int32Array(shared.late);
  const calls = new Int32Array(shared.calls);
  const callback = (g) => () => {
    if (Atomics.load(words, 1) > g) Atomics.add(late, g, 1);
    else Atomics.add(calls, g, 1);
  };
  const register = (g) => {
    addon.RegisterEventNotification(callback(g));
    Atomics.store(words, 1, g);
  };
  // A timer, which keeps a worker's event loop alive while it waits (a
  // pending Atomics.waitAsync does not), and leaves it free for deliveries.
  const pause = () => new Promise((resolve) => setTimeout(resolve, 1));
  for (let turn = me; turn < shared.turns; turn += shared.threads) {
    while (Atomics.load(words, 0) !== turn) await pause();
    register(2 * turn);
    // Events for it, delivered on this thread, before its own replacement.
    const end = Date.now() + 50;
    while (Atomics.load(calls, 2 * turn) < 3 && Date.now() < end) {
      await new Promise((resolve) => setImmediate(resolve));
    }
    register(2 * turn + 1);
    if (turn === shared.turns - 1) addon.UnRegisterEventNotification();
    Atomics.store(words, 0, turn + 1);
  }
}

test(`${TURNS} handovers between ${THREADS} JavaScript threads while a library thread fires`, async (t) => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    const { Worker } = require('node:worker_threads');
    const shared = {
      turns: TURNS,
      threads: THREADS,
      words: new SharedArrayBuffer(8),
      late: new SharedArrayBuffer(8 * TURNS),
      calls: new SharedArrayBuffer(8 * TURNS),
    };
    const source = `
      const { workerData } = require('node:worker_threads');
      (${TAKE_TURNS})(require(workerData.addon), workerData.me, workerData.shared);`;
    const workers = [];
    for (let me = 1; me < THREADS; me++) {
      const worker = new Worker(source, { eval: true, workerData: { addon: paths.addon, me, shared } });
      workers.push(new Promise((resolve, reject) => {
        worker.once('error', reject);
        worker.once('exit', resolve);
      }));
    }
    sim.startFiring(2);
    try {
      await (eval(`(${TAKE_TURNS})`))(addon, 0, shared);
      await Promise.all(workers);
    } finally {
      sim.stopFiring();
    }
    report({ late: Array.from(new Int32Array(shared.late)), calls: Array.from(new Int32Array(shared.calls)) });
  }, { TURNS, THREADS, TAKE_TURNS: takeTurns.toString() }), { timeoutMs: 600000 });
  expectClean(assert, run);
  const { late, calls } = run.results[0];
  for (let turn = 0; turn < TURNS; turn++) {
    assert.strictEqual(late[2 * turn], 0,
      `callback ${2 * turn} was called ${late[2 * turn]} times after its own thread replaced it`);
    assert.ok(late[2 * turn + 1] <= 1,
      `callback ${2 * turn + 1} was called ${late[2 * turn + 1]} times after another thread replaced it`);
  }
  const delivered = calls.filter((c, g) => g % 2 === 0 && c > 0).length;
  const lateCalls = late.reduce((a, b) => a + b, 0);
  t.diagnostic(`${delivered} of ${TURNS} first callbacks received events before their replacement; ` +
    `${lateCalls} calls finished after a replacement on another thread had returned`);
  // The scenario reached the callbacks: otherwise nothing above was tested.
  assert.ok(delivered > TURNS / 2, `only ${delivered} of ${TURNS} callbacks received an event`);
});
