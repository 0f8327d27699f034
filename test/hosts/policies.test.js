'use strict';
// What the Node-API host decides rather than the addon, checked against what
// docs/platforms.md says each host does: a callback or listener that throws, the
// receiver a callback sees, when microtasks run between events, a global
// gc(), an addon whose initialisation throws, whether threads share one
// process.hrtime clock, whether an assignment to process.env reaches the C
// environment, and what a child's end is reported as after a signal. Runs in
// Node.js (node --test) and in Bun and Deno
// (scripts/matrix/host-tests.cjs).
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const path = require('node:path');
const {
  addonPath, config, controlPath, faultsAddonPath, libraryDir, nodeFor, runScenario, expectClean,
} = require('../js/harness');
const { scenario } = require('../js/scenario-helpers');

const host = process.versions.bun ? 'bun' : typeof globalThis.Deno !== 'undefined' ? 'deno' : 'node';
const version = host === 'bun' ? process.versions.bun : host === 'deno' ? globalThis.Deno.version.deno : process.versions.node;
const atLeast = (wanted) => {
  const [a, b] = [version, wanted].map((v) => v.split('.').map(Number));
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return true;
};

// Marked lines of throwing-callback.cjs, in order, and how it ended.
function runThrowing(kind, mode) {
  const { exe, env } = nodeFor('full');
  const lib = path.resolve(__dirname, '..', '..', 'lib');
  const args = [path.join(__dirname, 'throwing-callback.cjs'), kind, addonPath, controlPath, lib, ...(mode ? [mode] : [])];
  return new Promise((resolve, reject) => {
    const child = spawn(exe, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(timer);
      const lines = stderr.split('\n').filter((l) => l.startsWith('@@ ')).map((l) => l.slice(3));
      resolve({ status, lines, stderr });
    });
  });
}

// A callback that throws, no 'uncaughtException' listener.
const THROW_UNHANDLED = {
  // Node-API below 10: a DEP0168 warning, the exception dropped, delivery goes on.
  node: { status: 0, lines: ['call 1', 'call 2', 'call 3', 'done', 'exit 0'], stderr: /DEP0168/ },
  // Reported as uncaught; the process ends with status 1 once the events
  // delivered together have run.
  bun: { status: 1, lines: ['call 1', 'call 2', 'exit 1'], stderr: /boom 1/ },
  // The process ends at the first throw.
  deno: { status: 1, lines: ['call 1'], stderr: /Uncaught Error: boom 1/ },
};

// The same with a listener for 'uncaughtException'.
const THROW_HANDLED = {
  // The listener is not called (the exception never reaches it): as above.
  node: { status: 0, lines: ['call 1', 'call 2', 'call 3', 'done', 'exit 0'] },
  // Each throw reaches the listener; delivery goes on.
  bun: {
    status: 0,
    lines: ['call 1', 'caught boom 1', 'call 2', 'caught boom 2', 'call 3', 'caught boom 3', 'done', 'exit 0'],
  },
  // The listener hears of the first throw, then the process ends, status 0:
  // later events and pending timers never run.
  deno: { status: 0, lines: ['call 1', 'caught boom 1', 'exit 0'] },
};

test(`a throwing callback, no 'uncaughtException' listener (${host} ${version})`, async () => {
  const run = await runThrowing('raw');
  const want = THROW_UNHANDLED[host];
  assert.deepStrictEqual({ status: run.status, lines: run.lines }, { status: want.status, lines: want.lines }, run.stderr);
  assert.match(run.stderr, want.stderr);
});

test(`a throwing callback with an 'uncaughtException' listener (${host} ${version})`, async () => {
  const run = await runThrowing('raw', 'handler');
  const want = THROW_HANDLED[host];
  assert.deepStrictEqual({ status: run.status, lines: run.lines }, want, run.stderr);
});

// A listener of the package's emitter that throws: the emitter rethrows it
// from process.nextTick, so it is an uncaught exception in every host.
const LISTENER_UNHANDLED = {
  node: { status: 1, lines: ['call 1', 'exit 1'] },
  // Both events delivered together reach the listener first.
  bun: { status: 1, lines: ['call 1', 'call 2', 'exit 1'] },
  // The same, and no 'exit' event.
  deno: { status: 1, lines: ['call 1', 'call 2'] },
};
const LISTENER_HANDLED = {
  node: ['call 1', 'caught boom 1', 'call 2', 'caught boom 2', 'call 3', 'caught boom 3', 'done', 'exit 0'],
  bun: ['call 1', 'caught boom 1', 'call 2', 'caught boom 2', 'call 3', 'caught boom 3', 'done', 'exit 0'],
  // The listener hears of each throw after the events delivered together.
  deno: ['call 1', 'call 2', 'caught boom 1', 'caught boom 2', 'call 3', 'caught boom 3', 'done', 'exit 0'],
};

test(`a throwing listener of the events emitter, without and with 'uncaughtException' (${host} ${version})`, async () => {
  const bare = await runThrowing('events');
  assert.deepStrictEqual({ status: bare.status, lines: bare.lines }, LISTENER_UNHANDLED[host], bare.stderr);
  const handled = await runThrowing('events', 'handler');
  assert.deepStrictEqual({ status: handled.status, lines: handled.lines }, { status: 0, lines: LISTENER_HANDLED[host] },
    handled.stderr);
});

test(`the receiver: undefined for a strict callback, the global object for a sloppy one (${host} ${version})`, async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    let strict;
    addon.RegisterEventNotification(function () {
      'use strict';
      strict = this === undefined ? 'undefined' : this === globalThis ? 'globalThis' : typeof this;
    });
    sim.fireStatus(2, 1n);
    await until(() => strict !== undefined);
    // eslint-disable-next-line no-new-func
    addon.RegisterEventNotification(new Function("globalThis.__sloppy = this === globalThis ? 'globalThis' : typeof this;"));
    sim.fireStatus(2, 2n);
    await until(() => globalThis.__sloppy !== undefined);
    addon.UnRegisterEventNotification();
    report({ strict, sloppy: globalThis.__sloppy });
  }));
  expectClean(assert, run);
  // Bun before 1.5 passed the global object to strict callbacks too.
  const strict = host === 'bun' && !atLeast('1.5.0') ? 'globalThis' : 'undefined';
  assert.deepStrictEqual(run.results[0], { strict, sloppy: 'globalThis' });
});

test(`process.nextTick and promise jobs queued by a callback (${host} ${version})`, async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const order = [];
    addon.RegisterEventNotification((v) => {
      order.push(`cb${v}`);
      process.nextTick(() => order.push(`tick${v}`));
      Promise.resolve().then(() => order.push(`then${v}`));
    });
    for (let i = 0; i < 3; i++) sim.fireStatus(2, BigInt(i));
    await until(() => order.length === 9);
    addon.UnRegisterEventNotification();
    report(order.join(' '));
  }));
  expectClean(assert, run);
  const want = {
    // After each callback, before the next event.
    node: 'cb0 tick0 then0 cb1 tick1 then1 cb2 tick2 then2',
    bun: 'cb0 tick0 then0 cb1 tick1 then1 cb2 tick2 then2',
    // After all the events delivered together.
    deno: 'cb0 cb1 cb2 tick0 tick1 tick2 then0 then1 then2',
  }[host];
  assert.strictEqual(run.results[0], want);
});

test(`a global gc(): only with --expose-gc; Bun.gc() in Bun always (${host} ${version})`, async () => {
  const probe = scenario(async (addon, sim, report) => {
    report({ gc: typeof globalThis.gc, bunGc: typeof (globalThis.Bun && globalThis.Bun.gc) });
  });
  const plain = await runScenario(probe);
  const flagged = await runScenario(probe, { execArgv: ['--expose-gc'] });
  expectClean(assert, plain);
  expectClean(assert, flagged);
  const bunGc = host === 'bun' ? 'function' : 'undefined';
  assert.deepStrictEqual(plain.results[0], { gc: 'undefined', bunGc });
  assert.deepStrictEqual(flagged.results[0], { gc: 'function', bunGc });
});

test(`an addon whose initialisation throws (a host below Node-API 6) (${host} ${version})`, async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until, paths) => {
    try {
      report({ keys: Object.keys(require(paths.addon)) });
    } catch (e) {
      report({ thrown: e.message });
    }
  }), { faults: true, loadAddon: false, env: { BROADCAST_NAPI_FAULTS: 'version=5' } });
  expectClean(assert, run);
  // Node.js and Bun throw the addon's error from require(); Deno swallows
  // it and hands out an empty exports object.
  const want = host === 'deno' ? { keys: [] } : { thrown: 'Minimum required N-API version 6, found 5.' };
  assert.deepStrictEqual(run.results[0], want);
});

test(`process.hrtime.bigint() in a worker against the main thread's (${host} ${version})`, async () => {
  const run = await runScenario(scenario(async (addon, sim, report) => {
    const { Worker } = require('node:worker_threads');
    // Long enough that a clock of the worker's own would still be behind.
    await new Promise((r) => setTimeout(r, 300));
    const before = process.hrtime.bigint();
    const worker = new Worker(
      "require('node:worker_threads').parentPort.postMessage(String(process.hrtime.bigint()))", { eval: true });
    const inWorker = BigInt(await new Promise((resolve) => worker.once('message', resolve)));
    const after = process.hrtime.bigint();
    await worker.terminate();
    report(inWorker > before && inWorker < after ? 'one clock' : inWorker < before ? 'the worker behind' : 'other');
  }), { loadControl: false });
  expectClean(assert, run);
  // Bun and Deno start each thread's clock with the thread.
  assert.strictEqual(run.results[0], host === 'node' ? 'one clock' : 'the worker behind');
});

test(`process.env assigned in the process, seen by the addon's getenv (${host} ${version})`, async () => {
  const library = path.join(libraryDir('full'), config.libraryFile);
  const run = await runScenario(scenario((addon, sim, report) => {
    process.env.LIGHTING_BROADCAST_LIBRARY = LIBRARY;
    report([addon.Init(), addon.extensions.libraryStatus().path, addon.UnInit()]);
  }, { LIBRARY: library }), { library: 'absent', loadControl: false });
  expectClean(assert, run);
  // Bun keeps the assignment in JavaScript (its children get it); getenv in
  // the process still gives what it started with, here nothing: no library.
  assert.deepStrictEqual(run.results[0], host === 'bun' ? [998, null, 998] : [0, library, 0]);
});

// A child that handles SIGTERM and exits 0, sent SIGTERM once it is ready
// by `send`: how its end is reported.
function signalledChild(send) {
  const { exe, env } = nodeFor('full');
  const source = "process.on('SIGTERM', () => process.exit(0)); setInterval(() => {}, 1000); console.log('ready');";
  return new Promise((resolve, reject) => {
    const child = spawn(exe, ['-e', source], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.stdout.once('data', () => send(child));
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stderr });
    });
  });
}

test(`a child that handles the signal and exits 0: child.kill and process.kill (${host} ${version})`, async () => {
  const byChildKill = await signalledChild((child) => child.kill('SIGTERM'));
  const byProcessKill = await signalledChild((child) => process.kill(child.pid, 'SIGTERM'));
  // After child.kill Deno reports the signal it sent, whatever the child did.
  const exited = { status: 0, signal: null };
  assert.deepStrictEqual(
    [byChildKill, byProcessKill].map(({ status, signal }) => ({ status, signal })),
    [host === 'deno' ? { status: null, signal: 'SIGTERM' } : exited, exited],
    byChildKill.stderr + byProcessKill.stderr);
});
