'use strict';
// The scenarios of failures.test.js, run in children with the addon's test
// build, whose Node-API calls can be made to fail.
const { scenarios } = require('../scenario-file');

const status = { generic_failure: 9, pending_exception: 10, closing: 16 };

// Lets the JavaScript thread run whatever units are queued.
const SETTLE = async () => {
  for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 20));
};
// How a thrown value looks from JavaScript.
const DESCRIBE = (e) => ({
  plain: Object.getPrototypeOf(e) === Error.prototype,
  message: e.message,
  hasCode: 'code' in e,
});
// The outcome of `call()`: its value, or what it threw.
const OUTCOME = (call) => {
  try {
    return { value: call() };
  } catch (e) {
    return { thrown: DESCRIBE(e) };
  }
};
// Shared by the two slot tables: after the slot is poisoned, every call that
// touches it throws, the library is not called, events reach no callback,
// and the process ends by itself.
const AFTER_POISONING = async (addon, sim, seen, faults) => {
  const names = ['RegisterEventNotification', 'UnRegisterEventNotification', 'UnInit'];
  const before = names.map((n) => sim.callCount(n));
  const later = {
    register: OUTCOME(() => addon.RegisterEventNotification((v) => seen.C.push(v))),
    unregister: OUTCOME(() => addon.UnRegisterEventNotification()),
    uninit: OUTCOME(() => addon.UnInit()),
  };
  const libraryCalls = names.map((n, i) => sim.callCount(n) - before[i]);
  const queued = faults.calls('napi_call_threadsafe_function');
  sim.fireStatus(2, 5n);
  sim.fireEffect([1, 2, 3, 4, 5]);
  sim.fireBurst(2, 50);
  await SETTLE();
  return { later, libraryCalls, queuedForEvents: faults.calls('napi_call_threadsafe_function') - queued };
};

// The worker of replacementDuringDelivery: once the main thread's delivery is
// held, it registers its own callback or unregisters ('nothing': neither),
// then lets the delivery go on.
const REPLACING_WORKER = `
  const { workerData } = require('node:worker_threads');
  const addon = require(workerData.addon);
  const faults = require(workerData.control).faults(workerData.addon);
  const words = new Int32Array(workerData.words);
  const until = (check) => { while (!check()) Atomics.wait(words, 3, 0, 1); };
  Atomics.store(words, 0, 1);
  until(() => faults.held());
  if (workerData.what === 'register') addon.RegisterEventNotification((v) => Atomics.store(words, 1, v));
  if (workerData.what === 'unregister') addon.UnRegisterEventNotification();
  faults.letGo();
  // Its event loop free meanwhile, for its own callback's events.
  const timer = setInterval(() => {
    if (Atomics.load(words, 2) !== 1) return;
    clearInterval(timer);
    if (workerData.what === 'register') addon.UnRegisterEventNotification();
  }, 2);
`;

module.exports = {
  status,
  ...scenarios(module, {
    async refusedHost(addon, sim, report, until, paths) {
      const { Worker } = require('node:worker_threads');
      const load = () => {
        try {
          return { keys: Object.keys(require(paths.addon)) };
        } catch (e) {
          return DESCRIBE(e);
        }
      };
      const first = load();
      const again = load();
      const worker = new Worker(`
        const { parentPort, workerData } = require('node:worker_threads');
        try { require(workerData); parentPort.postMessage('loaded'); }
        catch (e) { parentPort.postMessage(e.message); }`, { eval: true, workerData: paths.addon });
      const inWorker = await new Promise((resolve) => worker.once('message', resolve));
      await worker.terminate();
      // The module stays loaded after a refusal.
      const versionReads = sim.faults(paths.addon).calls('napi_get_version');
      report({ first, again, inWorker, versionReads });
    },

    async exportRow(addon, sim, report, until, paths) {
      let thrown = null;
      let keys;
      try {
        keys = Object.keys(require(paths.addon));
      } catch (e) {
        thrown = DESCRIBE(e);
      }
      const exportsObject = require(paths.addon);
      // What was exported works (RegisterEventNotification without a
      // callback, so that nothing is left holding the event loop).
      const results = keys.map((key) => {
        try {
          return exportsObject[key]();
        } catch (e) {
          return e.message;
        }
      });
      report({ thrown, keys, names: keys.map((k) => exportsObject[k].name), results });
    },

    async extensionsFailing(addon, sim, report, until, paths) {
      const exportsObject = require(paths.addon);
      report({
        keys: Object.keys(exportsObject),
        extensions: typeof exportsObject.extensions,
        results: [exportsObject.Init(), exportsObject.UnInit()],
      });
    },

    async internalFailure(addon, sim, report, until, paths, { call, fn, fresh, argument }) {
      const faults = sim.faults(paths.addon);
      const caught = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      const seen = { A: [], B: [] };
      if (!fresh) addon.RegisterEventNotification((v) => seen.A.push(v));
      const before = sim.callCount(call);
      faults.fail(fn, 1, status.pending_exception);
      const failed = OUTCOME(() => {
        if (call !== 'RegisterEventNotification') return addon[call]();
        return addon[call](argument === null ? (v) => seen.B.push(-v) : argument);
      });
      const reachedLibrary = sim.callCount(call) > before;
      // Nothing was left broken: a new registration receives events, and
      // after it is taken back nothing holds the process.
      const again = addon.RegisterEventNotification((v) => seen.B.push(v));
      sim.fireStatus(2, 7n);
      await until(() => seen.B.length > 0);
      const last = addon.UnRegisterEventNotification();
      await SETTLE();
      report({ failed, reachedLibrary, again, last, seen, caught });
    },

    async loopAfterFailure(addon, sim, report, until, paths, { call, fn }) {
      addon.RegisterEventNotification(() => {});
      sim.faults(paths.addon).fail(fn, 1, status.generic_failure);
      report(OUTCOME(() => addon[call](() => {})).thrown.message);
    },

    async listenerSlotPoisoned(addon, sim, report, until, paths, { trigger, fn }) {
      const faults = sim.faults(paths.addon);
      const seen = { A: [], B: [], C: [] };
      let inside = null;
      addon.RegisterEventNotification((v) => {
        seen.A.push(v);
        if (trigger === 'reentrant') {
          faults.fail(fn, 1, status.generic_failure);
          inside = addon.RegisterEventNotification((w) => seen.B.push(w));
        }
      });
      let failed = null;
      if (trigger === 'reentrant') {
        sim.fireStatus(2, 1n);
        await until(() => seen.A.length === 1);
      } else {
        faults.fail(fn, 1, status.generic_failure);
        failed = OUTCOME(() => {
          if (trigger === 'register') return addon.RegisterEventNotification((v) => seen.B.push(v));
          return trigger === 'unregister' ? addon.UnRegisterEventNotification() : addon.UnInit();
        });
      }
      const after = await AFTER_POISONING(addon, sim, seen, faults);
      report({ inside, failed, ...after, seen });
    },

    async channelSlotPoisoned(addon, sim, report, until, paths, { trigger }) {
      const faults = sim.faults(paths.addon);
      const seen = { A: [], B: [], C: [] };
      addon.RegisterEventNotification((v) => seen.A.push(v));
      sim.fireStatus(2, 1n);
      await until(() => seen.A.length === 1);
      // The next queueing is the old channel's release unit.
      faults.fail('napi_call_threadsafe_function', 1, status.generic_failure);
      const failed = OUTCOME(() => {
        if (trigger === 'register') return addon.RegisterEventNotification((v) => seen.B.push(v));
        return trigger === 'unregister' ? addon.UnRegisterEventNotification() : addon.UnInit();
      });
      const after = await AFTER_POISONING(addon, sim, seen, faults);
      report({ failed, ...after, seen });
    },

    async effectObjectFailure(addon, sim, report, until, paths, { fn, nth, native }) {
      const faults = sim.faults(paths.addon);
      const seen = [];
      addon.RegisterEventNotification((v) => seen.push(v));
      if (native) faults.fail('napi_run_script', 1, status.generic_failure);
      faults.fail(fn, nth, status.generic_failure);
      sim.fireEffect([1, 2, 3, 4, 5]);
      sim.fireEffect([6, 7, 8, 9, 10]);
      sim.fireStatus(2, 11n);
      await until(() => seen.length >= 2);
      await SETTLE();
      // Nothing was left held: the slot is usable on this thread.
      const last = addon.UnRegisterEventNotification();
      report({ seen, last });
    },

    async closing(addon, sim, report, until, paths) {
      const faults = sim.faults(paths.addon);
      const seen = [];
      addon.RegisterEventNotification((v) => seen.push(v));
      sim.fireStatus(2, 1n);
      await until(() => seen.length === 1);
      const tsfnCalls = () => ['napi_call_threadsafe_function', 'napi_release_threadsafe_function',
        'napi_ref_threadsafe_function', 'napi_unref_threadsafe_function'].map((n) => faults.calls(n));
      const calls = faults.calls('napi_call_threadsafe_function');
      const live = faults.liveAllocations();
      faults.fail('napi_call_threadsafe_function', 1, status.closing);
      sim.fireStatus(2, 2n); // returns once the addon's callback has returned
      const refused = {
        calls: faults.calls('napi_call_threadsafe_function') - calls,
        leaked: faults.liveAllocations() - live,
      };
      const closed = tsfnCalls();
      sim.fireStatus(2, 3n);
      sim.fireEffect([1, 2, 3, 4, 5]);
      sim.fireBurst(2, 50);
      await SETTLE();
      const unregistered = addon.UnRegisterEventNotification();
      report({ refused, laterCalls: tsfnCalls().map((n, i) => n - closed[i]), seen, unregistered });
      // The function is still the host's and still holds the loop: a real host
      // answers napi_closing only while it is tearing the environment down.
      process.exit(0);
    },

    async effectNativeFallback(addon, sim, report, until, paths, { fn, nth, failure }) {
      const faults = sim.faults(paths.addon);
      const caught = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      const seen = [];
      addon.RegisterEventNotification((v) => seen.push(v));
      faults.fail(fn, nth, failure);
      sim.fireEffect([0x80000000, 0xffffffff, 0x00ff0000, 0, 1]);
      sim.fireEffect([0xfffffffe, 2, 3, 4, 0x7fffffff]);
      sim.fireStatus(2, 0xffffffffn);
      await until(() => seen.length >= 3);
      await SETTLE();
      const last = addon.UnRegisterEventNotification();
      report({ seen, keys: seen.slice(0, 2).map((o) => Object.keys(o)), last, caught });
    },

    async refusedUnref(addon, sim, report, until, paths, { teardown, k, then }) {
      const faults = sim.faults(paths.addon);
      const seen = { A: [], B: [], C: [] };
      addon.RegisterEventNotification((v) => seen.A.push(v));
      sim.fireStatus(2, 1n);
      await until(() => seen.A.length === 1);
      const unrefs = faults.calls('napi_unref_threadsafe_function');
      faults.fail('napi_unref_threadsafe_function', 1, status.generic_failure, k);
      const result = teardown === 'replace'
        ? addon.extensions.register((v) => seen.C.push(v), false)
        : addon[teardown]();
      await SETTLE();
      // The refused one, and the new function's (refused too when k > 1).
      const unrefCalls = faults.calls('napi_unref_threadsafe_function') - unrefs;
      sim.fireStatus(2, 2n);
      if (teardown === 'replace') await until(() => seen.C.length === 1);
      if (then === 'register') {
        addon.RegisterEventNotification((v) => seen.B.push(v));
        sim.fireStatus(2, 3n);
        await until(() => seen.B.length === 1);
        addon.UnRegisterEventNotification();
      }
      report({ result, unrefCalls, seen });
      // Nothing else here: the process must end on its own.
    },

    async replacementDuringDelivery(addon, sim, report, until, paths, { what }) {
      const { Worker } = require('node:worker_threads');
      const faults = sim.faults(paths.addon);
      const words = new Int32Array(new SharedArrayBuffer(16));
      const seen = [];
      addon.RegisterEventNotification((v) => seen.push(v));
      const worker = new Worker(REPLACING_WORKER, {
        eval: true, workerData: { addon: paths.addon, control: paths.control, words: words.buffer, what },
      });
      const exited = new Promise((resolve) => worker.once('exit', resolve));
      await until(() => Atomics.load(words, 0) === 1);
      faults.hold('napi_create_double', 1);
      sim.fireStatus(2, 1n);
      await SETTLE();
      sim.fireStatus(2, 2n);
      if (what === 'register') await until(() => Atomics.load(words, 1) === 2);
      if (what === 'nothing') await until(() => seen.length === 2);
      await SETTLE();
      Atomics.store(words, 2, 1);
      await exited;
      if (what === 'nothing') addon.UnRegisterEventNotification();
      report({ seen, worker: Atomics.load(words, 1), held: faults.held() });
    },
  }),
};
