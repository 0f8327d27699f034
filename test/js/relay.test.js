'use strict';
// Events from the library's threads to the registered callback: values,
// argument checks, order and loss, and teardown.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');
const fileScenarios = require('./scenarios/relay');

test('status and effect values arrive as unsigned numbers and CL1..CL5 objects', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    addon.RegisterEventNotification(function () {
      'use strict';
      seen.push({ count: arguments.length, self: this === undefined, value: arguments[0] });
    });
    sim.fireStatus(0, 0n);
    sim.fireStatus(2, 0xffffffffn);
    sim.fireStatus(2, 0xffffffff00000007n);
    sim.fireStatus(0xffffffff, 12n);
    sim.fireStatus(0x80000000, 0n);
    sim.fireEffect([0x80000000, 0x00ff0000, 0, 0xffffffff, 1]);
    // The simulator overwrites the record as soon as the callback returns:
    // a second effect must not show the first one's words or the scribble.
    sim.fireEffect([1, 2, 3, 4, 5]);
    await until(() => seen.length === 7);
    addon.UnRegisterEventNotification();
    report(seen.map((s) => ({ ...s, keys: typeof s.value === 'object' ? Object.keys(s.value) : null,
      proto: typeof s.value === 'object' ? Object.getPrototypeOf(s.value) === Object.prototype : null })));
  }));
  expectClean(assert, run);
  const seen = run.results[0];
  assert.deepStrictEqual(seen.map((s) => s.value), [
    0, 4294967295, 7, 12, 0,
    { CL1: 2147483648, CL2: 16711680, CL3: 0, CL4: 4294967295, CL5: 1 },
    { CL1: 1, CL2: 2, CL3: 3, CL4: 4, CL5: 5 },
  ]);
  for (const s of seen) {
    assert.strictEqual(s.count, 1);
    assert.strictEqual(s.self, true, 'a strict callback sees undefined as this');
  }
  assert.deepStrictEqual(seen[5].keys, ['CL1', 'CL2', 'CL3', 'CL4', 'CL5']);
  assert.strictEqual(seen[5].proto, true);
  assert.strictEqual(run.stdout, '');
});

test('a sloppy callback sees the global object as this', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    let self = null;
    // eslint-disable-next-line no-new-func
    addon.RegisterEventNotification(new Function('globalThis.__seen = this === globalThis;'));
    sim.fireStatus(2, 1n);
    await until(() => globalThis.__seen !== undefined);
    self = globalThis.__seen;
    addon.UnRegisterEventNotification();
    report(self);
  }));
  expectClean(assert, run);
  assert.strictEqual(run.results[0], true);
});

test('RegisterEventNotification rejects what is not a function, changing nothing', async () => {
  const run = await runScenario((addon, sim, report) => {
    const cases = [[], [undefined], [null], [42], [{}], ['f'], [Symbol('s')], [10n]];
    const out = [];
    for (const args of cases) {
      try {
        addon.RegisterEventNotification(...args);
        out.push('no throw');
      } catch (e) {
        out.push(`${e.constructor.name}: ${e.message}`);
      }
    }
    report(out);
    report([sim.callCount('RegisterEventNotification'), sim.callbackState()]);
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [
    'TypeError: not enough arguments',
    ...new Array(7).fill('TypeError: failed to downcast any to function'),
  ]);
  assert.deepStrictEqual(run.results[1], [0, 'none']);
  // The process ended by itself: nothing was left holding the loop.
});

test('a rejected argument keeps an earlier registration as it was', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    addon.RegisterEventNotification((v) => seen.push(v));
    try { addon.RegisterEventNotification(42); } catch {}
    sim.fireStatus(2, 9n);
    await until(() => seen.length === 1);
    addon.UnRegisterEventNotification();
    report(seen);
  }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [9]);
});

test('arrow, async and bound functions and classes are accepted as callbacks', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    const kinds = {
      arrow: (v) => seen.push(['arrow', v]),
      async: async (v) => { seen.push(['async', v]); },
      bound: function (tag, v) { seen.push([tag, v]); }.bind(null, 'bound'),
      class: class { constructor() { seen.push(['class']); } },
    };
    const results = {};
    let n = 0;
    for (const [kind, fn] of Object.entries(kinds)) {
      results[kind] = addon.RegisterEventNotification(fn);
      sim.fireStatus(2, BigInt(++n));
      await until(() => seen.length === n || (kind === 'class' && n === 4));
    }
    addon.UnRegisterEventNotification();
    report(results);
    report(seen);
  }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { arrow: 0, async: 0, bound: 0, class: 0 });
  // Calling a class without new throws inside the delivery; that exception
  // is the host's to report, so only the three functions record a value.
  assert.deepStrictEqual(run.results[1].slice(0, 3), [['arrow', 1], ['async', 2], ['bound', 3]]);
});

test('bursts from several library threads all arrive, each thread in order', async () => {
  const THREADS = 8;
  const PER_THREAD = 5000;
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const THREADS = 8;
    const PER_THREAD = 5000;
    const next = new Array(THREADS).fill(0);
    let total = 0;
    let outOfOrder = 0;
    addon.RegisterEventNotification((v) => {
      const thread = v >>> 24;
      const seq = v & 0xffffff;
      if (next[thread] !== seq) outOfOrder++;
      next[thread] = seq + 1;
      total++;
    });
    sim.fireBurst(THREADS, PER_THREAD);
    await until(() => total === THREADS * PER_THREAD, 60000);
    await new Promise((r) => setTimeout(r, 50));
    addon.UnRegisterEventNotification();
    report({ total, outOfOrder, next });
  }), { timeoutMs: 90000 });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], {
    total: THREADS * PER_THREAD, outOfOrder: 0, next: new Array(THREADS).fill(PER_THREAD),
  });
});

test('registering B after A: A is never called again, B gets every later event', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const a = [];
    const b = [];
    addon.RegisterEventNotification((v) => a.push(v));
    sim.fireStatus(2, 1n);
    await until(() => a.length === 1);
    // Queued for A but run after B is registered: goes to B.
    sim.fireStatus(2, 2n);
    addon.RegisterEventNotification((v) => b.push(v));
    sim.fireStatus(2, 3n);
    await until(() => b.length === 2);
    addon.UnRegisterEventNotification();
    report({ a, b });
  }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], { a: [1], b: [2, 3] });
});

test('registering the same function twice calls it once per event', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    const fn = (v) => seen.push(v);
    addon.RegisterEventNotification(fn);
    addon.RegisterEventNotification(fn);
    for (let i = 0; i < 10; i++) sim.fireStatus(2, BigInt(i));
    await until(() => seen.length >= 10);
    await new Promise((r) => setTimeout(r, 50));
    addon.UnRegisterEventNotification();
    report(seen);
  }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
});

for (const teardown of ['UnRegisterEventNotification', 'UnInit']) {
  test(`${teardown}: queued events never reach the old callback; later ones are dropped`, async () => {
    const run = await runScenario(fileScenarios.queuedThenTeardown, { values: { teardown } });
    expectClean(assert, run);
    assert.deepStrictEqual(run.results[0], { old: [], result: 0, state: 'none', calls: 1 });
  });
}

// What a replacement promises about undelivered events (docs/relay.md): an
// event goes to whatever callback is registered when it is delivered, so a
// replacement in one turn loses none of the old callback's queued events,
// in order, and the old callback gets none of them.
for (const [how, over] of [
  ['UnRegisterEventNotification, then RegisterEventNotification(B)', false],
  ['RegisterEventNotification(B) over A', true],
]) {
  test(`events queued for A go to B after ${how} in one turn, all 1,000 in order`, async () => {
    const run = await runScenario(scenario(async (addon, sim, report, until) => {
      const old = [];
      const fresh = [];
      addon.RegisterEventNotification((v) => old.push(v));
      // Reported and queued, none delivered yet: this turn has not ended.
      sim.fireBurst(1, 1000);
      if (!OVER) addon.UnRegisterEventNotification();
      addon.RegisterEventNotification((v) => fresh.push(v));
      await until(() => fresh.length >= 1000);
      await new Promise((r) => setTimeout(r, 50));
      addon.UnRegisterEventNotification();
      report({ old: old.length, fresh: fresh.length, inOrder: fresh.every((v, i) => v === i) });
    }, { OVER: over }));
    expectClean(assert, run);
    assert.deepStrictEqual(run.results[0], { old: 0, fresh: 1000, inOrder: true });
  });
}

test('teardown twice in a row, and with nothing registered, returns the library result', async () => {
  const run = await runScenario((addon, sim, report) => {
    sim.setResult('UnInit', 0xffffffff);
    sim.setResult('UnRegisterEventNotification', 4);
    report([addon.UnInit(), addon.UnRegisterEventNotification(), addon.UnRegisterEventNotification()]);
    addon.RegisterEventNotification(() => {});
    report([addon.UnRegisterEventNotification(), addon.UnRegisterEventNotification(), addon.UnInit()]);
    report([sim.callCount('UnInit'), sim.callCount('UnRegisterEventNotification')]);
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [[4294967295, 4, 4], [4, 4, 4294967295], [2, 4]]);
});

// The event loop: held while a callback is registered, free after teardown.
const LIFETIME = [
  { name: 'registered, library present', library: 'full', teardown: null, alive: true },
  { name: 'registered, library absent (998)', library: 'absent', teardown: null, alive: true },
  { name: 'registered, library lacking the function (1168)', library: 'no-RegisterEventNotification', teardown: null, alive: true },
  { name: 'after UnRegisterEventNotification', library: 'full', teardown: 'UnRegisterEventNotification', alive: false },
  { name: 'after UnInit', library: 'full', teardown: 'UnInit', alive: false },
  { name: 'after UnRegisterEventNotification, library absent', library: 'absent', teardown: 'UnRegisterEventNotification', alive: false },
  { name: 'registered twice, then torn down', library: 'full', teardown: 'twice', alive: false },
  { name: 'torn down, then registered again', library: 'full', teardown: 'again', alive: true },
];

for (const c of LIFETIME) {
  test(`the process ${c.alive ? 'stays alive' : 'exits on its own'}: ${c.name}`, async () => {
    const run = await runScenario(fileScenarios.lifetime, {
      values: { teardown: c.teardown }, library: c.library, timeoutMs: c.alive ? 1500 : 15000, loadControl: false,
    });
    assert.deepStrictEqual(run.errors, []);
    assert.strictEqual(run.timedOut, c.alive, c.alive ? 'should have been kept alive' : 'should have exited');
  });
}

test('a null effect record writes its line once per event, only while registered', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    sim.fireNullEffect();
    addon.RegisterEventNotification((v) => seen.push(v));
    sim.fireNullEffect();
    sim.fireStatus(2, 5n);
    sim.fireNullEffect();
    await until(() => seen.length === 1);
    await new Promise((r) => setTimeout(r, 30));
    addon.UnRegisterEventNotification();
    sim.fireNullEffect();
    report(seen);
  }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [5]);
  assert.strictEqual(run.stdout, 'Effect data was not what we were expecting\n'.repeat(2));
});

test('an event reported from inside the library\'s RegisterEventNotification is delivered', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const seen = [];
    sim.setFireOnRegister(true);
    addon.RegisterEventNotification((v) => seen.push(v));
    await until(() => seen.length === 1);
    addon.UnRegisterEventNotification();
    report(seen);
  }));
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [0x5eed]);
});

// A library may report from inside any of its calls. Teardown detaches the
// relay before it calls the library, so an event reported from inside
// UnRegisterEventNotification or UnInit is dropped: it reaches neither the
// old callback nor one registered before it could have run.
for (const call of ['UnRegisterEventNotification', 'UnInit', 'RegisterEventNotification']) {
  test(`an event reported from inside the library's ${call} never reaches the old callback`, async () => {
    const run = await runScenario(scenario(async (addon, sim, report, until) => {
      const old = [];
      const fresh = [];
      addon.RegisterEventNotification((v) => old.push(v));
      sim.setFireDuring(CALL, true);
      if (CALL === 'RegisterEventNotification') {
        addon.RegisterEventNotification((v) => fresh.push(v));
      } else {
        addon[CALL]();
        addon.RegisterEventNotification((v) => fresh.push(v));
      }
      sim.setFireDuring(CALL, false);
      sim.fireStatus(2, 7n);
      await until(() => fresh.includes(7));
      await new Promise((r) => setTimeout(r, 30));
      const calls = sim.callCount(CALL);
      addon.UnRegisterEventNotification();
      report({ old, fresh, calls });
    }, { CALL: call }));
    expectClean(assert, run);
    const inside = call === 'RegisterEventNotification' ? [0x5eed] : [];
    assert.deepStrictEqual(run.results[0], {
      old: [], fresh: [...inside, 7], calls: call === 'RegisterEventNotification' ? 2 : 1,
    });
  });
}

test('a library that goes on calling after teardown gets no null-effect line written', async () => {
  const run = await runScenario(scenario(async (addon, sim, report) => {
    sim.setUnRegisterKeepsCallback(true);
    sim.setUnInitKeepsCallback(true);
    addon.RegisterEventNotification(() => {});
    addon.UnRegisterEventNotification();
    sim.fireNullEffect();
    addon.RegisterEventNotification(() => {});
    addon.UnInit();
    sim.fireNullEffect();
    report(sim.callbackState());
  }));
  expectClean(assert, run);
  // The library still held the callback and called it, twice.
  assert.deepStrictEqual(run.results, ['set']);
  assert.strictEqual(run.stdout, '');
});
