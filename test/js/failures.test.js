'use strict';
// What the addon does when a Node-API call fails. Each case runs the test
// build whose Node-API table can be told to fail a call, report another
// version or lack a function (src/napi/napi_faults.h), in a child process of
// its own: a plan in BROADCAST_NAPI_FAULTS before loading, or
// sim.faults(path).fail(name, nth, status) once loaded.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { status, ...scenarios } = require('./scenarios/failures');

const INTERNAL = 'An internal error occurred in the broadcast addon';
// What a call throws for an internal failure: a plain Error, no code.
const internalError = (what) => ({ thrown: { plain: true, message: `${INTERNAL}: ${what}`, hasCode: false } });
const EXPORTS = ['Init', 'RegisterEventNotification', 'UnInit', 'UnRegisterEventNotification'];

function faultRun(scenario, values = {}, options = {}) {
  return runScenario(scenario, { values, faults: true, timeoutMs: 30000, ...options });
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
      const run = await faultRun(scenarios.refusedHost, {}, { loadAddon: false, env: { BROADCAST_NAPI_FAULTS: plan } });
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
      const run = await faultRun(scenarios.exportRow, {}, { loadAddon: false, env: { BROADCAST_NAPI_FAULTS: plan } });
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
      const run = await faultRun(scenarios.extensionsFailing, {}, { loadAddon: false, env: { BROADCAST_NAPI_FAULTS: plan } });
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
      const run = await faultRun(scenarios.internalFailure, { call, fn, fresh, argument });
      expectClean(assert, run);
      assert.deepStrictEqual(run.results[0], {
        failed: internalError(what),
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
      const run = await faultRun(scenarios.loopAfterFailure, { call, fn }, { timeoutMs: alive ? 1500 : 15000 });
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
      const run = await faultRun(scenarios.listenerSlotPoisoned, { trigger, fn });
      expectClean(assert, run);
      const unusable = internalError('the listener slot is unusable after an earlier failure');
      const result = run.results[0];
      assert.deepStrictEqual(result.later, { register: unusable, unregister: unusable, uninit: unusable });
      assert.deepStrictEqual(result.libraryCalls, [0, 0, 0]);
      assert.deepStrictEqual(result.seen, { A: trigger === 'reentrant' ? [1] : [], B: [], C: [] });
      if (what === null) {
        assert.strictEqual(result.inside, 0);
      } else {
        assert.deepStrictEqual(result.failed, internalError(what));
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
      const run = await faultRun(scenarios.channelSlotPoisoned, { trigger });
      expectClean(assert, run);
      const unusable = internalError('the channel slot is unusable after an earlier failure');
      assert.deepStrictEqual(run.results[0], {
        failed: internalError(what),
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
      const run = await faultRun(scenarios.effectObjectFailure, { fn, nth, native });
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
      const run = await faultRun(scenarios.effectNativeFallback, { fn, nth, failure });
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
  const run = await faultRun(scenarios.closing);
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
      const run = await faultRun(scenarios.refusedUnref, { teardown, k, then }, { timeoutMs: 15000 });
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
  for (const what of ['register', 'unregister', 'nothing']) {
    await t.test(what, async () => {
      const run = await faultRun(scenarios.replacementDuringDelivery, { what });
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
