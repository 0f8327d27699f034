'use strict';
// The package's event API: an EventEmitter over the one native registration.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runScenario, expectClean, addonPath } = require('./harness');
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
  assert.deepStrictEqual(run.results, [
    { warning: 'RegisterEventNotification returned 998', code: 'ERR_LIGHTING_BROADCAST_REGISTER' },
    { errors: [['ERR_LIGHTING_BROADCAST_REGISTER', 998]], registered: false },
  ]);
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
