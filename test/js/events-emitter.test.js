'use strict';
// The event emitter's own logic, in this process, over a fake native module:
// when it registers and unregisters, what ref()/unref() hand the addon, what
// a refused registration gives, how events are emitted and how a displaced
// emitter hears of it. No library or addon is loaded; events.test.js checks
// the same emitter against the real addon.
const test = require('node:test');
const assert = require('node:assert');
const { once } = require('node:events');
const { threadId } = require('node:worker_threads');
const { BroadcastEvents } = require('../../lib/events');

// Stands in for the addon: records every registration call and keeps the
// dispatcher it was given, so that a test can play the library's events.
// Both ways of registering lead to the same record.
function fakeNative({ result = 0 } = {}) {
  const native = {
    calls: [],
    dispatcher: null,
    result,
    fire(value) {
      assert.strictEqual(typeof native.dispatcher, 'function', 'nothing registered');
      native.dispatcher(value);
    },
  };
  const register = (dispatcher, refed) => {
    native.calls.push(['register', refed]);
    if (native.result === 0) native.dispatcher = dispatcher;
    return native.result;
  };
  native.RegisterEventNotification = register;
  native.UnRegisterEventNotification = () => {
    native.calls.push(['unregister']);
    native.dispatcher = null;
    return 0;
  };
  native.UnInit = () => 0;
  native.Init = () => 0;
  native.extensions = { register, unregister: native.UnRegisterEventNotification };
  return native;
}

// Awaits `name` on `emitter`, failing by name after `ms` instead of hanging
// the run when it never comes.
async function eventually(emitter, name, ms = 5000) {
  try {
    return await once(emitter, name, { signal: AbortSignal.timeout(ms) });
  } catch (error) {
    if (error.name === 'AbortError') throw new Error(`no '${name}' within ${ms} ms`);
    throw error;
  }
}

const registrations = (native) => native.calls.filter(([kind]) => kind === 'register').length;
const unregistrations = (native) => native.calls.filter(([kind]) => kind === 'unregister').length;

test('registers with the first status or effect listener and unregisters with the last, however added or removed', () => {
  const noop = () => {};
  const cases = [
    ['on / off', (e) => e.on('status', noop), (e) => e.off('status', noop)],
    ['addListener / removeListener', (e) => e.addListener('effect', noop), (e) => e.removeListener('effect', noop)],
    ['prependListener / removeAllListeners()', (e) => e.prependListener('status', noop), (e) => e.removeAllListeners()],
    ['on / removeAllListeners(name)', (e) => e.on('effect', noop), (e) => e.removeAllListeners('effect')],
  ];
  for (const [name, add, remove] of cases) {
    const native = fakeNative();
    const events = new BroadcastEvents(native);
    events.on('error', noop).on('replaced', noop);
    assert.deepStrictEqual(native.calls, [], `${name}: other events do not register`);
    add(events);
    assert.strictEqual(events.registered, true, name);
    assert.deepStrictEqual(native.calls, [['register', true]], name);
    remove(events);
    assert.strictEqual(events.registered, false, name);
    assert.deepStrictEqual(native.calls, [['register', true], ['unregister']], name);
  }
});

test('more listeners keep the one registration until the last of them goes', () => {
  const native = fakeNative();
  const events = new BroadcastEvents(native);
  const a = () => {};
  const b = () => {};
  events.on('status', a).on('status', b).on('effect', a);
  assert.strictEqual(registrations(native), 1);
  events.off('status', a);
  events.off('effect', a);
  assert.strictEqual(unregistrations(native), 0);
  assert.strictEqual(events.registered, true);
  events.removeAllListeners('error'); // not one of ours: nothing changes
  assert.strictEqual(unregistrations(native), 0);
  events.off('status', b);
  assert.deepStrictEqual(native.calls, [['register', true], ['unregister']]);

  // A once listener goes after its event, and the registration with it.
  let got;
  events.once('status', (value) => (got = value));
  native.fire(7);
  assert.strictEqual(got, 7);
  assert.deepStrictEqual(native.calls.slice(2), [['register', true], ['unregister']]);
  assert.strictEqual(events.registered, false);
});

test("a Number is emitted as 'status', a record as 'effect' with its five colours", () => {
  const native = fakeNative();
  const events = new BroadcastEvents(native);
  const seen = [];
  events.on('status', (...args) => seen.push(['status', ...args]));
  events.on('effect', (...args) => seen.push(['effect', ...args]));
  const record = { CL1: 1, CL2: 2, CL3: 3, CL4: 0x80000000, CL5: 0xffffffff };
  native.fire(0);
  native.fire(4294967295);
  native.fire(record);
  assert.deepStrictEqual(seen, [
    ['status', 0],
    ['status', 4294967295],
    ['effect', record, [1, 2, 3, 0x80000000, 0xffffffff]],
  ]);
  assert.strictEqual(seen[2][1], record, 'the record itself, not a copy');
});

test('ref() and unref() register again while listening, and are remembered while not', () => {
  const native = fakeNative();
  const events = new BroadcastEvents(native);
  assert.strictEqual(events.hasRef(), true);
  // Not listening: nothing to tell the addon yet.
  assert.strictEqual(events.unref(), events);
  assert.strictEqual(events.hasRef(), false);
  assert.deepStrictEqual(native.calls, []);
  events.on('status', () => {});
  assert.deepStrictEqual(native.calls, [['register', false]]);
  // Switching while registered replaces the registration in place: no
  // unregistration in between.
  events.ref();
  events.ref(); // no change, no call
  events.unref();
  assert.deepStrictEqual(native.calls, [['register', false], ['register', true], ['register', false]]);
  assert.strictEqual(events.registered, true);
  events.removeAllListeners();
  events.ref();
  assert.deepStrictEqual(native.calls.slice(3), [['unregister']]);
  events.on('effect', () => {});
  assert.deepStrictEqual(native.calls.slice(4), [['register', true]]);
  events.removeAllListeners();
});

test("a refused registration: 'error' with the result, not registered, and the next listener tries again", async () => {
  const native = fakeNative({ result: 5 });
  const events = new BroadcastEvents(native);
  const errors = [];
  events.on('error', (error) => errors.push(error));
  events.on('status', () => {});
  assert.strictEqual(events.registered, false);
  assert.strictEqual(errors.length, 0, "'error' comes later, not from inside on()");
  await eventually(events, 'error');
  assert.strictEqual(errors.length, 1);
  assert.ok(errors[0] instanceof Error);
  assert.strictEqual(errors[0].code, 'ERR_LIGHTING_BROADCAST_REGISTER');
  assert.strictEqual(errors[0].result, 5);
  assert.match(errors[0].message, /RegisterEventNotification returned 5/);

  native.result = 0;
  events.on('effect', () => {});
  assert.strictEqual(events.registered, true);
  assert.strictEqual(registrations(native), 2);
  events.removeAllListeners();
  assert.strictEqual(events.registered, false);
});

test('a refused registration without an error listener is a warning, not a crash', async () => {
  const native = fakeNative({ result: 0xffffffff });
  const events = new BroadcastEvents(native);
  const warned = eventually(process, 'warning');
  events.on('status', () => {});
  const [warning] = await warned;
  assert.strictEqual(warning.code, 'ERR_LIGHTING_BROADCAST_REGISTER');
  assert.match(warning.message, /RegisterEventNotification returned 4294967295/);
  assert.strictEqual(events.registered, false);
  events.removeAllListeners();
});

test("the emitter displaced by a later registration elsewhere emits 'replaced'", async (t) => {
  // The announcements' channel holds no loop; this test's wait does.
  const hold = setInterval(() => {}, 1000);
  t.after(() => clearInterval(hold));
  const first = new BroadcastEvents(fakeNative());
  const second = new BroadcastEvents(fakeNative());
  first.on('status', () => {});
  const replaced = eventually(first, 'replaced');
  second.on('status', () => {});
  const [info] = await replaced;
  assert.strictEqual(info.threadId, threadId);
  assert.strictEqual(first.registered, false);
  assert.strictEqual(second.registered, true);
  // A new listener of the displaced one takes the registration back.
  first.on('effect', () => {});
  assert.strictEqual(first.registered, true);
  const [again] = await eventually(second, 'replaced');
  assert.strictEqual(again.threadId, threadId);
  first.removeAllListeners();
  second.removeAllListeners();
});

test("removeAllListeners of any name, even of 'newListener' or 'removeListener', leaves it able to register and unregister", () => {
  const noop = () => {};
  const cases = [
    ['removeAllListeners()', (e) => e.removeAllListeners()],
    ["removeAllListeners('newListener')", (e) => e.removeAllListeners('newListener')],
    ["removeAllListeners('removeListener')", (e) => e.removeAllListeners('removeListener')],
    ["removeAllListeners('error')", (e) => e.removeAllListeners('error')],
  ];
  for (const [name, clear] of cases) {
    const native = fakeNative();
    const events = new BroadcastEvents(native);
    events.on('error', noop).on('status', noop);
    clear(events);
    // Whatever went, what is left decides.
    const left = events.listenerCount('status');
    assert.strictEqual(events.registered, left > 0, name);
    events.on('effect', noop);
    assert.strictEqual(events.registered, true, name);
    events.off('effect', noop);
    events.off('status', noop);
    assert.strictEqual(events.registered, false, name);
    assert.deepStrictEqual(native.calls, left > 0
      ? [['register', true], ['unregister']]
      : [['register', true], ['unregister'], ['register', true], ['unregister']], name);
  }
});

test('a registration that is already another thread\'s (unregister answers null) is let go quietly', () => {
  const native = fakeNative();
  native.extensions.unregister = () => {
    native.calls.push(['unregister', 'not ours']);
    return null;
  };
  const events = new BroadcastEvents(native);
  const noop = () => {};
  events.on('status', noop).off('status', noop);
  assert.strictEqual(events.registered, false);
  assert.deepStrictEqual(native.calls, [['register', true], ['unregister', 'not ours']]);
  events.on('status', noop);
  assert.strictEqual(events.registered, true);
  events.removeAllListeners();
});
