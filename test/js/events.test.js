'use strict';
// The package's event API: an EventEmitter over the one native registration.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const fs = require('node:fs');
const { runScenario, expectClean, addonPath, buildDir, config, isWindows } = require('./harness');
const { scenario } = require('./scenario-helpers');

// The children load the package entry; it must find this build's binary.
process.env.LIGHTING_BROADCAST_ADDON = addonPath;
const LIB = path.resolve(__dirname, '..', '..', 'lib');

test("'status' and 'effect' events; registered with the first listener, unregistered with the last", async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const { events } = require(LIB);
    const calls = (sim) => ['RegisterEventNotification', 'UnRegisterEventNotification'].map((n) => sim.callCount(n));
    const seen = [];
    const onStatus = (value) => seen.push(['status', value]);
    const onEffect = (effect, colours) => seen.push(['effect', effect, colours]);
    report({ before: calls(sim), registered: events.registered });
    events.on('status', onStatus);
    events.on('effect', onEffect);
    events.on('status', onStatus);
    report({ listening: calls(sim), registered: events.registered });
    sim.fireStatus(2, 0xffffffffn);
    sim.fireEffect([1, 2, 3, 0x80000000, 0xffffffff]);
    await until(() => seen.length === 3);
    events.off('status', onStatus);
    report({ oneLeft: calls(sim) });
    events.removeListener('status', onStatus);
    events.removeListener('effect', onEffect);
    report({ none: calls(sim), registered: events.registered, seen });
  }, { LIB }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [
    { before: [0, 0], registered: false },
    { listening: [1, 0], registered: true },
    { oneLeft: [1, 0] },
    {
      none: [1, 1],
      registered: false,
      seen: [
        ['status', 4294967295],
        ['status', 4294967295],
        ['effect', { CL1: 1, CL2: 2, CL3: 3, CL4: 2147483648, CL5: 4294967295 }, [1, 2, 3, 2147483648, 4294967295]],
      ],
    },
  ]);
});

test("once, removeAllListeners, and listeners of other events don't touch the registration", async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const { events } = require(LIB);
    const calls = (sim) => ['RegisterEventNotification', 'UnRegisterEventNotification'].map((n) => sim.callCount(n));
    events.on('error', () => {});
    events.on('replaced', () => {});
    report(calls(sim));
    let got;
    events.once('status', (value) => (got = value));
    sim.fireStatus(2, 5n);
    await until(() => got !== undefined);
    report([got, calls(sim), events.registered]);
    events.on('status', () => {}).prependListener('effect', () => {});
    events.removeAllListeners('status');
    report([calls(sim), events.registered]);
    events.removeAllListeners();
    report([calls(sim), events.registered, events.listenerCount('error')]);
  }, { LIB }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [[0, 0], [5, [1, 1], false], [[2, 1], true], [[2, 2], false, 0]]);
});

test('for await over events.on(emitter, ...) with a signal; the loop ends and so does the process', async () => {
  const run = await runScenario(scenario(async (addon, sim, report) => {
    const { on } = require('node:events');
    const { events } = require(LIB);
    const calls = (sim) => ['RegisterEventNotification', 'UnRegisterEventNotification'].map((n) => sim.callCount(n));
    const controller = new AbortController();
    const got = [];
    setImmediate(() => {
      for (let i = 1; i <= 4; i++) sim.fireEffect([i, i, i, i, i]);
    });
    try {
      for await (const [effect, colours] of on(events, 'effect', { signal: controller.signal })) {
        got.push([effect.CL1, colours.length]);
        if (got.length === 3) controller.abort();
      }
    } catch (e) {
      report(e.name);
    }
    report([got, calls(sim), events.registered]);
  }, { LIB }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, ['AbortError', [[[1, 5], [2, 5], [3, 5]], [1, 1], false]]);
});

test('ref() (the default) keeps the process alive while listening; unref() lets it end', async () => {
  // A timer that holds nothing reports only if something else kept the
  // process alive that long.
  const probe = (hold) => scenario(async (addon, sim, report) => {
    const { events } = require(LIB);
    report(events.hasRef());
    events.on('status', () => {});
    if (!HOLD) events.unref();
    report(events.hasRef());
    setTimeout(() => {
      report('still alive');
      events.removeAllListeners();
    }, 200).unref();
  }, { LIB, HOLD: hold });
  const held = await runScenario(probe(true));
  expectClean(assert, held);
  assert.deepStrictEqual(held.results, [true, true, 'still alive']);
  const free = await runScenario(probe(false));
  expectClean(assert, free);
  assert.deepStrictEqual(free.results, [true, false]);

  // unref() before listening, then ref() again while listening.
  const again = await runScenario(scenario(async (addon, sim, report, until) => {
    const { events } = require(LIB);
    events.unref();
    let got;
    events.on('status', (v) => (got = v));
    sim.fireStatus(2, 9n);
    await until(() => got === 9);
    events.ref();
    setTimeout(() => {
      report('still alive');
      events.removeAllListeners();
    }, 200).unref();
  }, { LIB }));
  expectClean(assert, again);
  assert.deepStrictEqual(again.results, ['still alive']);
});

test('switching ref/unref while events flow loses none and keeps their order', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const { events } = require(LIB);
    const THREADS = 4;
    const PER_THREAD = 2000;
    const next = new Array(THREADS).fill(0);
    let total = 0;
    let outOfOrder = 0;
    events.on('status', (v) => {
      const thread = v >>> 24;
      const seq = v & 0xffffff;
      if (next[thread] !== seq) outOfOrder++;
      next[thread] = seq + 1;
      if (++total % 97 === 0) (events.hasRef() ? events.unref() : events.ref());
    });
    sim.fireBurst(THREADS, PER_THREAD);
    await until(() => total === THREADS * PER_THREAD, 60000);
    events.removeAllListeners();
    report({ total, outOfOrder, registrations: sim.callCount('RegisterEventNotification') });
  }, { LIB }), { timeoutMs: 90000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { total: 8000, outOfOrder: 0, registrations: 1 + Math.floor(8000 / 97) });
});

test('a raw UnInit ends the hold of a listening emitter, as of a raw registration', async () => {
  const run = await runScenario(scenario(async (addon, sim, report) => {
    const lib = require(LIB);
    lib.events.on('status', () => {});
    report(lib.UnInit());
    setTimeout(() => report('still alive'), 200).unref();
  }, { LIB }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [0]);
});

test('a failed registration is an error event (or a warning), holds nothing, and is tried again', async () => {
  const run = await runScenario(scenario(async (addon, sim, report) => {
    const { events } = require(LIB);
    const errors = [];
    process.on('warning', (w) => report({ warning: w.message, code: w.code }));
    events.on('status', () => {});
    await new Promise((r) => setImmediate(r));
    events.on('error', (e) => errors.push([e.code, e.result]));
    events.on('effect', () => {});
    await new Promise((r) => setImmediate(r));
    report({ errors, registered: events.registered });
  }, { LIB }), { library: 'absent' });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results.map((r) => r.code || r.errors), [
    'ERR_LIGHTING_BROADCAST_REGISTER',
    [['ERR_LIGHTING_BROADCAST_REGISTER', 998]],
  ]);
  assert.match(run.results[0].warning, /^RegisterEventNotification returned 998: the vendor library .*could not be loaded/);
  assert.strictEqual(run.results[1].registered, false);
});

test("a broken library on the search path: the emitter's error gives the system's reason and the library's state", async () => {
  const dir = path.join(buildDir, 'simulator', 'broken');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, config.libraryFile), 'not a library\n');
  const run = await runScenario(scenario(async (addon, sim, report) => {
    const { events } = require(LIB);
    events.on('error', (e) => report({ message: e.message, result: e.result, library: e.library }));
    events.on('status', () => {});
    await new Promise((r) => setImmediate(r));
    report({ registered: events.registered });
  }, { LIB }), { library: 'broken', loadControl: false });
  expectClean(assert, run);
  const [error, after] = run.results;
  assert.strictEqual(error.result, 998);
  assert.deepStrictEqual({ ...error.library, reason: typeof error.library.reason },
    { state: 'unavailable', name: config.libraryName, path: null, reason: 'string' });
  assert.strictEqual(error.message,
    `RegisterEventNotification returned 998: the vendor library ${config.libraryName} could not be loaded: ${error.library.reason}`);
  assert.deepStrictEqual(after, { registered: false });
  // The addon's own two lines stay as they are.
  assert.strictEqual(run.stdout, `Unable to load library: ${config.libraryName}\nErr: LoadLibraryExW failed\n`);
});

test("a listener's throw reaches 'uncaughtException'; later events still arrive", async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const { events } = require(LIB);
    const caught = [];
    process.on('uncaughtException', (e) => caught.push(e.message));
    const seen = [];
    events.on('status', (v) => {
      seen.push(v);
      if (v === 1) throw new Error('boom');
    });
    sim.fireStatus(2, 1n);
    sim.fireStatus(2, 2n);
    await until(() => seen.length === 2 && caught.length === 1);
    events.removeAllListeners();
    report({ seen, caught });
  }, { LIB }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [{ seen: [1, 2], caught: ['boom'] }]);
});

test('mixed with the raw functions: the last registration wins, and the emitter cannot tell', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const lib = require(LIB);
    const emitted = [];
    const raw = [];
    lib.events.on('status', (v) => emitted.push(v));
    sim.fireStatus(2, 1n);
    await until(() => emitted.length === 1);
    lib.RegisterEventNotification((v) => raw.push(v));
    sim.fireStatus(2, 2n);
    await until(() => raw.length === 1);
    report({ emitted, raw, registered: lib.events.registered });
    // The emitter's unregistering ends the raw registration too.
    lib.events.removeAllListeners();
    sim.fireStatus(2, 3n);
    await new Promise((r) => setTimeout(r, 50));
    report({ raw, state: sim.callbackState() });
  }, { LIB }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { emitted: [1], raw: [2], registered: true });
  assert.deepStrictEqual(run.results[1].raw, [2]);
});

test("a worker's emitter takes the registration; the main thread's notices ('replaced') and can take it back", async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const { Worker } = require('node:worker_threads');
    const { events } = require(LIB);
    const main = [];
    const replaced = [];
    events.on('status', (v) => main.push(v));
    events.on('replaced', (info) => replaced.push(info));
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      const { events } = require(${JSON.stringify(LIB)});
      events.on('status', (v) => {
        parentPort.postMessage(v);
        if (v === 2) events.removeAllListeners();
      });
      events.on('replaced', () => parentPort.postMessage('replaced'));
      // Once displaced the worker holds no loop: this keeps it to hear of it.
      parentPort.on('message', () => {});
      parentPort.postMessage('listening');`, { eval: true });
    const fromWorker = [];
    worker.on('message', (m) => fromWorker.push(m));
    await until(() => fromWorker.includes('listening') && replaced.length === 1);
    sim.fireStatus(2, 1n);
    await until(() => fromWorker.includes(1));
    report({ main, fromWorker, replaced: replaced.map((r) => typeof r.threadId), registered: events.registered });
    // Adding a listener takes it back: the worker is told in turn.
    events.on('status', () => {});
    await until(() => fromWorker.includes('replaced'));
    sim.fireStatus(2, 3n);
    await until(() => main.length === 1);
    await worker.terminate();
    events.removeAllListeners();
    report({ main, fromWorker });
  }, { LIB }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { main: [], fromWorker: ['listening', 1], replaced: ['number'], registered: false });
  assert.deepStrictEqual(run.results[1], { main: [3], fromWorker: ['listening', 1, 'replaced'] });
});

test("a displaced emitter's last off(), before it heard of the worker that took over, leaves the worker's registration alone", async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const { Worker } = require('node:worker_threads');
    const { events } = require(LIB);
    const main = [];
    const onStatus = (v) => main.push(v);
    events.on('status', onStatus);
    const registered = new Int32Array(new SharedArrayBuffer(4));
    const worker = new Worker(`
      const { parentPort, workerData } = require('node:worker_threads');
      const { events } = require(${JSON.stringify(LIB)});
      let count = 0;
      events.on('status', () => {
        if (++count === 1000) parentPort.postMessage({ count, registered: events.registered });
      });
      events.on('replaced', () => parentPort.postMessage('replaced'));
      Atomics.store(workerData, 0, 1);
      Atomics.notify(workerData, 0);
      parentPort.on('message', () => {
        events.removeAllListeners();
        parentPort.close();
      });`, { eval: true, workerData: registered });
    const fromWorker = [];
    worker.on('message', (m) => fromWorker.push(m));
    // The main thread's event loop does not run until the worker has
    // registered: its emitter cannot have heard of it yet.
    const waited = Atomics.wait(registered, 0, 0, 20000);
    events.off('status', onStatus);
    const after = { waited, registered: events.registered, unregisterCalls: sim.callCount('UnRegisterEventNotification') };
    sim.fireBurst(1, 1000);
    await until(() => fromWorker.length > 0);
    worker.postMessage('end');
    await new Promise((resolve) => worker.once('exit', resolve));
    report({ ...after, main, fromWorker });
  }, { LIB }), { timeoutMs: 60000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], {
    waited: 'ok',
    registered: false,
    // The library was not told to stop: the registration was the worker's.
    unregisterCalls: 0,
    main: [],
    fromWorker: [{ count: 1000, registered: true }],
  });
});

test('a worker that let go of the events holds no channel of ours and ends by itself', async () => {
  const run = await runScenario(scenario(async (addon, sim, report) => {
    const { Worker } = require('node:worker_threads');
    // Each worker counts the BroadcastChannels the package opens and has
    // not closed, once its last listener is gone, then ends: no timer, no
    // listener of its own holds it.
    const source = `
      const threads = require('node:worker_threads');
      const open = new Set();
      threads.BroadcastChannel = class extends threads.BroadcastChannel {
        constructor(...args) { super(...args); open.add(this); }
        close() { open.delete(this); return super.close(); }
      };
      const { events } = require(${JSON.stringify(LIB)});
      const listener = () => {};
      events.on('status', listener).on('effect', listener);
      const heldWhileRegistered = open.size;
      events.off('status', listener).off('effect', listener);
      threads.parentPort.postMessage({ heldWhileRegistered, held: open.size });`;
    const ends = [];
    for (let round = 0; round < 20; round++) {
      const worker = new Worker(source, { eval: true });
      const said = new Promise((resolve) => worker.once('message', resolve));
      let timer;
      const exited = await Promise.race([
        new Promise((resolve) => worker.once('exit', () => resolve(true))),
        new Promise((resolve) => (timer = setTimeout(() => resolve(false), 10000))),
      ]);
      clearTimeout(timer);
      ends.push({ ...(await Promise.race([said, false])), exited });
      if (!exited) await worker.terminate();
    }
    report(ends);
  }, { LIB }), { timeoutMs: 300000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], new Array(20).fill({ heldWhileRegistered: 1, held: 0, exited: true }));
});

test("a refused registration on the main thread: the worker it displaced is told ('replaced') and can register again", async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const { Worker } = require('node:worker_threads');
    const { events } = require(LIB);
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      const { events } = require(${JSON.stringify(LIB)});
      events.on('status', (v) => parentPort.postMessage({ status: v }));
      events.on('replaced', (info) => parentPort.postMessage({ replaced: info, registered: events.registered }));
      parentPort.on('message', (m) => {
        if (m === 'again') {
          events.on('effect', () => {});
          parentPort.postMessage({ again: events.registered });
        }
        if (m === 'stop') {
          events.removeAllListeners();
          parentPort.postMessage({ stopped: events.registered });
          parentPort.close();
        }
      });
      parentPort.postMessage({ listening: events.registered });`, { eval: true });
    const fromWorker = [];
    worker.on('message', (m) => fromWorker.push(m));
    const heard = (key) => fromWorker.find((m) => key in m);
    await until(() => heard('listening'));
    sim.fireStatus(2, 1n);
    await until(() => heard('status'));

    // The library says no to the main thread's registration.
    sim.setResult('RegisterEventNotification', 5);
    const errors = [];
    events.on('error', (e) => errors.push({ code: e.code, result: e.result, message: e.message }));
    events.on('status', (v) => report({ mainGot: v }));
    await until(() => errors.length === 1 && heard('replaced'));
    sim.fireStatus(2, 2n);
    await new Promise((r) => setTimeout(r, 100));
    report({ errors, registered: events.registered, state: sim.callbackState(), fromWorker });

    // The worker takes the registration back by adding a listener.
    sim.setResult('RegisterEventNotification', 0);
    worker.postMessage('again');
    await until(() => heard('again'));
    sim.fireStatus(2, 3n);
    await until(() => fromWorker.some((m) => m.status === 3));
    worker.postMessage('stop');
    await until(() => heard('stopped'));
    await worker.terminate();
    events.removeAllListeners();
    report({ fromWorker, registrations: sim.callCount('RegisterEventNotification') });
  }, { LIB }));
  expectClean(assert, run);
  const [first, second] = run.results;
  assert.deepStrictEqual(first.errors, [{
    code: 'ERR_LIGHTING_BROADCAST_REGISTER',
    result: 5,
    message: 'RegisterEventNotification returned 5: the library refused it (its own result 5)',
  }]);
  // Nothing is left holding a registration the library refused, and the
  // worker knows its own is gone: no event reaches anyone.
  assert.strictEqual(first.registered, false);
  assert.strictEqual(first.state, 'none');
  assert.deepStrictEqual(first.fromWorker, [
    { listening: true },
    { status: 1 },
    { replaced: { threadId: 0, result: 5 }, registered: false },
  ]);
  assert.deepStrictEqual(second.fromWorker.slice(3), [{ again: true }, { status: 3 }, { stopped: false }]);
  assert.strictEqual(second.registrations, 3);
});

test('NODE_DEBUG=lighting-broadcast traces registrations, ref/unref, refusals and unregistering', async () => {
  const run = await runScenario(scenario(async (addon, sim, report) => {
    const { events } = require(LIB);
    events.on('error', () => {});
    events.on('status', () => {});
    events.unref();
    events.removeAllListeners('status');
    sim.setResult('RegisterEventNotification', 7);
    events.on('status', () => {});
    await new Promise((r) => setImmediate(r));
    report('done');
  }, { LIB }), { env: { NODE_DEBUG: 'lighting-broadcast' } });
  expectClean(assert, run);
  const lines = run.stderr.split('\n').filter((line) => / events: /.test(line));
  const prefix = /^LIGHTING-BROADCAST \d+: events: /;
  for (const line of lines) assert.match(line, prefix);
  assert.deepStrictEqual(lines.map((line) => line.replace(prefix, '')), [
    'registering (holds the event loop)',
    'registered',
    'unref, registering again in place',
    'registering (does not hold the event loop)',
    'registered',
    'unregistering (last listener removed)',
    'registering (does not hold the event loop)',
    'RegisterEventNotification refused with 7; unregistering',
    'RegisterEventNotification returned 7: the library refused it (its own result 7)',
  ]);
});

// [call, whether it holds the event loop]: the JavaScript function always
// does, whatever follows the callback; the extension only for exactly true.
const HOLDS = [
  ['addon.RegisterEventNotification(() => {})', true],
  ...['false', 'true', '0', '"extra"', 'undefined', 'null'].map((second) =>
    [`addon.RegisterEventNotification(() => {}, ${second})`, true]),
  ['addon.RegisterEventNotification(() => {}, false, 1, {})', true],
  ['addon.extensions.register(() => {}, true)', true],
  ...['false', '0', '1', '"true"', 'undefined', 'null'].map((second) =>
    [`addon.extensions.register(() => {}, ${second})`, false]),
  ['addon.extensions.register(() => {})', false],
];

test('RegisterEventNotification(callback, anything) holds the loop; extensions.register only with true', async () => {
  const probe = (call) => `(addon, sim, report) => {
    report(${call});
    setTimeout(() => {
      report('still alive');
      addon.UnRegisterEventNotification();
    }, 200).unref();
  }`;
  for (const [call, held] of HOLDS) {
    const run = await runScenario(probe(call));
    expectClean(assert, run);
    assert.deepStrictEqual(run.results, held ? [0, 'still alive'] : [0], call);
  }
});
