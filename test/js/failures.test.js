'use strict';
// What the addon does when a Node-API call fails. Each case runs the test
// build whose Node-API table can be told to fail a call, report another
// version or lack a function (src/addon/napi_faults.h), in a child process of
// its own: a plan in BROADCAST_NAPI_FAULTS before loading, or
// sim.faults(path).fail(name, nth, status) once loaded.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');

const status = { generic_failure: 9, pending_exception: 10, closing: 16 };
const INTERNAL = 'An internal error occurred in the broadcast addon';
const EXPORTS = ['Init', 'RegisterEventNotification', 'UnInit', 'UnRegisterEventNotification'];

// Helpers that travel into the child with each scenario, as constants of
// one scope.
const HELPERS = {
  // Lets the JavaScript thread run whatever units are queued.
  SETTLE: async () => {
    for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 20));
  },
  // How a thrown value looks from JavaScript.
  DESCRIBE: (e) => ({
    plain: Object.getPrototypeOf(e) === Error.prototype,
    message: e.message,
    hasCode: 'code' in e,
  }),
  // The outcome of `call()`: its value, or what it threw.
  OUTCOME: (call) => {
    try {
      return { value: call() };
    } catch (e) {
      return { thrown: DESCRIBE(e) };
    }
  },
  // Shared by the two slot tables: after the slot is poisoned, every call that
  // touches it throws, the library is not called, events reach no callback,
  // and the process ends by itself.
  AFTER_POISONING: async (addon, sim, seen, faults) => {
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
  },
};

function withHelpers(body) {
  const helpers = Object.entries(HELPERS)
    .map(([name, fn]) => `const ${name} = ${fn.toString()};`)
    .join('\n');
  return `async (addon, sim, report, until, paths) => {
    ${helpers}
    return (${body.toString()})(addon, sim, report, until, paths);
  }`;
}

function faultRun(body, values, options = {}) {
  return runScenario(scenario(withHelpers(body), { status, ...values }), {
    faults: true,
    timeoutMs: 30000,
    ...options,
  });
}

test('registration is refused, quietly, by a host the addon cannot use', async (t) => {
  // `reads`: calls of napi_get_version in the whole process.
  const cases = [
    ['a host at Node-API 3', 'version=3', 'Minimum required N-API version 4, found 3.', 1],
    ['a host at Node-API 5', 'version=5', 'Minimum required N-API version 6, found 5.', 1],
    ['a host without napi_get_version', 'missing=napi_get_version', 'Failed to find N-API version',
      0],
    ['a failing napi_get_version', `fail=napi_get_version:1:${status.generic_failure}`,
      'Failed to find N-API version', 1],
    ['a host without a function in use', 'missing=napi_call_threadsafe_function',
      'Failed to load N-API symbols', 1],
  ];
  for (const [name, plan, message, reads] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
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
      }, {}, { loadAddon: false, env: { BROADCAST_NAPI_FAULTS: plan } });
      expectClean(assert, run);
      const refusal = { plain: true, message, hasCode: false };
      // The check is made once: every later registration meets its outcome.
      assert.deepStrictEqual(run.results[0],
        { first: refusal, again: refusal, inWorker: message, versionReads: reads });
      assert.strictEqual(run.stdout, '');
      assert.strictEqual(run.stderr, '');
    });
  }
});

test('an export row that fails: the rows before it exported, it and the rest missing', async (t) => {
  const failure = status.generic_failure;
  const cases = [
    ['the handle scope', `fail=napi_open_handle_scope:1:${failure}`, 0],
    ['the first function', `fail=napi_create_function:1:${failure}`, 0],
    ['the second key', `fail=napi_create_string_utf8:2:${failure}`, 1],
    ['setting the third', `fail=napi_set_property:3:${failure}`, 2],
    ['the fourth function', `fail=napi_create_function:4:${failure}`, 3],
  ];
  for (const [name, plan, exported] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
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
      }, {}, { loadAddon: false, env: { BROADCAST_NAPI_FAULTS: plan } });
      expectClean(assert, run);
      const keys = EXPORTS.slice(0, exported);
      const results = keys.map((k) => (k === 'RegisterEventNotification' ? 'not enough arguments' : 0));
      assert.deepStrictEqual(run.results[0], { thrown: null, keys, names: keys.map(() => ''), results });
      assert.strictEqual(run.stdout, '');
    });
  }
});

test('the extensions object failing to be made: the four rows are exported and work, nothing is thrown', async (t) => {
  const cases = [
    ['its object', `fail=napi_create_object:1:${status.generic_failure}`],
    ['its functions', `fail=napi_define_properties:1:${status.pending_exception}`],
    ['its property on the exports', `fail=napi_define_properties:2:${status.pending_exception}`],
  ];
  for (const [name, plan] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
        const exportsObject = require(paths.addon);
        report({
          keys: Object.keys(exportsObject),
          extensions: typeof exportsObject.extensions,
          results: [exportsObject.Init(), exportsObject.UnInit()],
        });
      }, {}, { loadAddon: false, env: { BROADCAST_NAPI_FAULTS: plan } });
      expectClean(assert, run);
      assert.deepStrictEqual(run.results[0], { keys: EXPORTS, extensions: 'undefined', results: [0, 0] });
      assert.strictEqual(run.stdout, '');
    });
  }
});

test('an internal failure throws a plain Error with the addon\'s text, a pending exception cleared first', async (t) => {
  // Each failing call answers napi_pending_exception with an exception of the
  // host's pending: the Error thrown must be the addon's, not that one.
  // `fresh`: the first registration of the process (instance data to make);
  // otherwise callback A is registered before. `reached`: whether the failing
  // call still reached the library.
  const cases = [
    ['Init', 'napi_create_double', 'napi_create_double failed', { reached: true }],
    ['UnInit', 'napi_create_double', 'napi_create_double failed', { reached: true }],
    ['UnRegisterEventNotification', 'napi_create_double', 'napi_create_double failed',
      { reached: true }],
    ['RegisterEventNotification', 'napi_get_cb_info', 'napi_get_cb_info failed', { reached: false }],
    ['RegisterEventNotification', 'napi_typeof', 'reading the callback failed', { reached: false }],
    ['RegisterEventNotification', 'napi_create_reference', 'napi_create_reference failed',
      { reached: false }],
    ['RegisterEventNotification', 'napi_get_instance_data', 'creating the event channel failed',
      { reached: false, fresh: true }],
    ['RegisterEventNotification', 'napi_create_threadsafe_function',
      'creating the event channel failed', { reached: false, fresh: true }],
    ['RegisterEventNotification', 'napi_set_instance_data', 'creating the event channel failed',
      { reached: false, fresh: true }],
    ['RegisterEventNotification', 'napi_ref_threadsafe_function',
      'napi_ref_threadsafe_function failed', { reached: false, fresh: true }],
    ['RegisterEventNotification', 'napi_create_double', 'napi_create_double failed',
      { reached: true }],
    // The TypeError for a wrong argument cannot be made.
    ['RegisterEventNotification', 'napi_create_type_error', 'could not throw a TypeError',
      { reached: false, argument: 42 }],
  ];
  for (const [call, fn, what, { reached, fresh = false, argument = null }] of cases) {
    await t.test(`${call}: ${fn}`, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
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
      }, { call, fn, fresh, argument });
      expectClean(assert, run);
      assert.deepStrictEqual(run.results[0], {
        failed: { thrown: { plain: true, message: `${INTERNAL}: ${what}`, hasCode: false } },
        reachedLibrary: reached,
        again: 0,
        last: 0,
        seen: { A: [], B: [7] },
        caught: [],
      });
      assert.strictEqual(run.stdout, '');
    });
  }
});

test('a failure that poisons nothing leaves the event loop as it was', async (t) => {
  // Held by the registered callback A, or free once the slots were emptied.
  const cases = [
    ['a registration that fails over A', 'RegisterEventNotification', 'napi_create_reference', true],
    ['UnInit, failing after it emptied the slots', 'UnInit', 'napi_create_double', false],
  ];
  for (const [name, call, fn, alive] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
        addon.RegisterEventNotification(() => {});
        sim.faults(paths.addon).fail(fn, 1, status.generic_failure);
        report(OUTCOME(() => addon[call](() => {})).thrown.message);
      }, { call, fn }, { timeoutMs: alive ? 1500 : 15000 });
      assert.strictEqual(run.timedOut, alive, alive ? 'should have been kept alive' : 'should have exited');
      assert.deepStrictEqual(run.results, [`${INTERNAL}: ${fn} failed`]);
    });
  }
});

test('a callback that cannot be released poisons the listener slot', async (t) => {
  const cases = [
    ['replacing the callback', 'register', 'napi_reference_unref',
      'releasing the previous callback failed'],
    ['UnRegisterEventNotification', 'unregister', 'napi_delete_reference',
      'releasing the callback failed'],
    ['UnInit', 'uninit', 'napi_reference_unref', 'releasing the callback failed'],
    // The callback replaces itself; its release waits until it has returned.
    ['a replacement from inside the callback', 'reentrant', 'napi_reference_unref', null],
  ];
  for (const [name, trigger, fn, what] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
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
      }, { trigger, fn });
      expectClean(assert, run);
      const unusable = {
        thrown: {
          plain: true,
          message: `${INTERNAL}: the listener slot is unusable after an earlier failure`,
          hasCode: false,
        },
      };
      const result = run.results[0];
      assert.deepStrictEqual(result.later, { register: unusable, unregister: unusable, uninit: unusable });
      assert.deepStrictEqual(result.libraryCalls, [0, 0, 0]);
      assert.deepStrictEqual(result.seen, { A: trigger === 'reentrant' ? [1] : [], B: [], C: [] });
      if (what === null) {
        assert.strictEqual(result.inside, 0);
      } else {
        assert.deepStrictEqual(result.failed,
          { thrown: { plain: true, message: `${INTERNAL}: ${what}`, hasCode: false } });
      }
      assert.strictEqual(run.stdout, '');
    });
  }
});

test('a release unit that cannot be queued poisons the channel slot', async (t) => {
  const cases = [
    ['UnRegisterEventNotification', 'unregister', 'releasing the event channel failed'],
    ['UnInit', 'uninit', 'releasing the event channel failed'],
    ['replacing the callback', 'register', 'releasing the previous event channel failed'],
  ];
  for (const [name, trigger, what] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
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
      }, { trigger });
      expectClean(assert, run);
      const unusable = {
        thrown: {
          plain: true,
          message: `${INTERNAL}: the channel slot is unusable after an earlier failure`,
          hasCode: false,
        },
      };
      assert.deepStrictEqual(run.results[0], {
        failed: { thrown: { plain: true, message: `${INTERNAL}: ${what}`, hasCode: false } },
        later: { register: unusable, unregister: unusable, uninit: unusable },
        libraryCalls: [0, 0, 0],
        // Events stop on the library's thread: nothing is queued for them.
        queuedForEvents: 0,
        seen: { A: [1], B: [], C: [] },
      });
      assert.strictEqual(run.stdout, '');
    });
  }
});

test('an effect object that cannot be built: "Throw", that event dropped, later ones delivered', async (t) => {
  // The object comes from a small function compiled once per environment,
  // at the first effect, which also calls the callback with it; where that
  // cannot be compiled, it is built property by property.
  const cases = [
    ['built natively: defining CL1..CL5', 'napi_define_properties', 1, 'Throw\n', true],
    ['built natively: the key of CL3', 'napi_create_string_utf8', 3, 'Throw\n', true],
    ['built natively: the number of CL2', 'napi_create_double', 2, 'Throw\n', true],
    // The first read is the callback's.
    ['reading the compiled function', 'napi_get_reference_value', 2, 'Throw\n', false],
    // The first call makes the function.
    ['calling the compiled function', 'napi_call_function', 2, 'Throw\n', false],
    // Without the callback's value the event is dropped without a word.
    ['reading the callback', 'napi_get_reference_value', 1, '', false],
  ];
  for (const [name, fn, nth, line, native] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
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
      }, { fn, nth, native });
      expectClean(assert, run);
      assert.deepStrictEqual(run.results[0], {
        seen: [{ CL1: 6, CL2: 7, CL3: 8, CL4: 9, CL5: 10 }, 11],
        last: 0,
      });
      assert.strictEqual(run.stdout, line);
    });
  }
});

test('where the effect function cannot be made, effects are built natively: all arrive, unsigned, nothing thrown', async (t) => {
  // [what refuses, Node-API function, nth call from the first effect on,
  // status]. A refusal with napi_pending_exception leaves an exception of
  // the host's pending, which must not outlive the attempt.
  const cases = [
    ['compiling', 'napi_run_script', 1, status.generic_failure],
    ['compiling, an exception pending', 'napi_run_script', 1, status.pending_exception],
    ['the buffer of the colour words', 'napi_create_arraybuffer', 1, status.generic_failure],
    ['making the function, an exception pending', 'napi_call_function', 1, status.pending_exception],
  ];
  for (const [name, fn, nth, failure] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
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
      }, { fn, nth, failure });
      expectClean(assert, run);
      assert.deepStrictEqual(run.results[0], {
        seen: [
          { CL1: 2147483648, CL2: 4294967295, CL3: 16711680, CL4: 0, CL5: 1 },
          { CL1: 4294967294, CL2: 2, CL3: 3, CL4: 4, CL5: 2147483647 },
          4294967295,
        ],
        keys: [0, 1].map(() => ['CL1', 'CL2', 'CL3', 'CL4', 'CL5']),
        last: 0,
        caught: [],
      });
      assert.strictEqual(run.stdout, '');
      // Nothing left pending for the host to report.
      assert.strictEqual(run.stderr, '');
    });
  }
});

test('napi_closing on the library\'s thread: the unit freed, that function never called again', async () => {
  const run = await faultRun(async (addon, sim, report, until, paths) => {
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
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], {
    refused: { calls: 1, leaked: 0 },
    laterCalls: [0, 0, 0, 0],
    seen: [1],
    unregistered: 0,
  });
  assert.strictEqual(run.stdout, '');
});

test('a refused unref of the channel: the process still ends by itself, and the environment can register again', async (t) => {
  // The loop-release record's napi_unref_threadsafe_function is refused
  // (`k` times from the next call on): the channel's function is closed
  // instead, which ends its hold, and a later registration gets a new one.
  // [name, teardown, k, then]
  const cases = [
    ['UnRegisterEventNotification', 'UnRegisterEventNotification', 1000, 'nothing'],
    ['UnInit', 'UnInit', 1000, 'nothing'],
    ['then a registration that holds the loop, and its own teardown', 'UnRegisterEventNotification', 1,
      'register'],
    // The record comes from the replaced holding channel; the listener that
    // replaced it holds no loop and goes on receiving on the new channel.
    ['a listener that holds no loop replaced the holding one', 'replace', 1, 'nothing'],
  ];
  for (const [name, teardown, k, then] of cases) {
    await t.test(name, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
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
      }, { teardown, k, then }, { timeoutMs: 15000 });
      expectClean(assert, run);
      assert.deepStrictEqual(run.results[0], {
        result: 0,
        unrefCalls: 2,
        seen: {
          A: [1],
          B: then === 'register' ? [3] : [],
          C: teardown === 'replace' ? [2] : [],
        },
      });
      assert.strictEqual(run.stdout, '');
    });
  }
});

test('a replacement from another thread between a delivery\'s read of the callback and its call: the old callback is not called', async (t) => {
  // The delivery of event 1 is held in the shim as it makes the callback's
  // argument, after it read the callback; meanwhile a worker registers its
  // own callback or unregisters, and only then lets the delivery go on.
  // 'nothing': the worker lets it go without touching the listener.
  const WORKER = `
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
  for (const what of ['register', 'unregister', 'nothing']) {
    await t.test(what, async () => {
      const run = await faultRun(async (addon, sim, report, until, paths) => {
        const { Worker } = require('node:worker_threads');
        const faults = sim.faults(paths.addon);
        const words = new Int32Array(new SharedArrayBuffer(16));
        const seen = [];
        addon.RegisterEventNotification((v) => seen.push(v));
        const worker = new Worker(WORKER, {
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
      }, { what, WORKER });
      expectClean(assert, run);
      assert.deepStrictEqual(run.results[0], {
        seen: what === 'nothing' ? [1, 2] : [],
        worker: what === 'register' ? 2 : 0,
        held: false,
      });
      assert.strictEqual(run.stdout, '');
    });
  }
});
