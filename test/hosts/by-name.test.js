'use strict';
// The package as a user of the host has it: installed under node_modules with
// its binary in prebuilds/, loaded by name from a CommonJS and an ES module
// script run as the host runs a script (Deno: `deno run`), its events
// relayed, and a worker's emitter displacing the main thread's.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonPath, controlPath, nodeFor } = require('../js/harness');

const root = path.resolve(__dirname, '..', '..');

// A project with the package installed in it, as npm would lay it out.
function project(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-host-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const pkg = path.join(dir, 'node_modules', 'lighting-broadcast');
  fs.cpSync(path.join(root, 'lib'), path.join(pkg, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(root, 'package.json'), path.join(pkg, 'package.json'));
  const prebuilds = path.join(pkg, 'prebuilds', `${process.platform}-${process.arch}`);
  fs.mkdirSync(prebuilds, { recursive: true });
  for (const file of fs.readdirSync(path.dirname(addonPath))) {
    if (/^broadcast_events\.(node|json)$/.test(file)) {
      fs.copyFileSync(path.join(path.dirname(addonPath), file), path.join(prebuilds, file));
    }
  }
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'host-probe', private: true }));
  return { dir, prebuilds };
}

// Runs `file` of the project with the host; its last stdout line as JSON.
function run(dir, file, source) {
  fs.writeFileSync(path.join(dir, file), source);
  const { exe, env } = nodeFor('full');
  const childEnv = { ...env, SIM_CONTROL: controlPath };
  delete childEnv.LIGHTING_BROADCAST_ADDON;
  return new Promise((resolve, reject) => {
    const child = spawn(exe, [path.join(dir, file)], { cwd: dir, env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('error', reject);
    child.on('close', (status) => {
      clearTimeout(timer);
      const last = stdout.trim().split(/\r?\n/).pop();
      let value;
      try {
        value = JSON.parse(last);
      } catch {
        value = undefined;
      }
      resolve({ status, stderr, value });
    });
  });
}

// Registers for both events, fires one of each, and reports what arrived.
const RELAY = `
  const sim = require(process.env.SIM_CONTROL);
  const seen = [];
  lb.events.on('status', (v) => seen.push(['status', v]));
  lb.events.on('effect', (e) => seen.push(['effect', e]));
  sim.fireStatus(2, 7n);
  sim.fireEffect([1, 2, 3, 4, 0xffffffff]);
  const end = Date.now() + 10000;
  const wait = () => {
    if (seen.length < 2 && Date.now() < end) return setTimeout(wait, 5);
    lb.events.removeAllListeners();
    console.log(JSON.stringify({
      keys: Object.keys(lb).sort(),
      fromPrebuilds: lb.addonInfo.path.includes('prebuilds'),
      init: lb.Init(),
      uninit: lb.UnInit(),
      seen,
    }));
  };
  wait();
`;

const EXPECTED = {
  keys: ['Init', 'RESULT_LIBRARY_UNAVAILABLE', 'RESULT_SYMBOL_MISSING', 'RegisterEventNotification',
    'UnInit', 'UnRegisterEventNotification', 'addonInfo', 'droppedEvents', 'events', 'libraryStatus',
    'on', 'once', 'setLibraryPath'],
  fromPrebuilds: true,
  init: 0,
  uninit: 0,
  seen: [['status', 7], ['effect', { CL1: 1, CL2: 2, CL3: 3, CL4: 4, CL5: 4294967295 }]],
};

test('require(\'lighting-broadcast\') from a CommonJS script: the binary from prebuilds/, events relayed', async (t) => {
  const { dir } = project(t);
  const r = await run(dir, 'use.cjs', `const lb = require('lighting-broadcast');\n${RELAY}`);
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(r.value, EXPECTED, r.stderr);
});

test('import from \'lighting-broadcast\' in an ES module: the same objects as require gives', async (t) => {
  const { dir } = project(t);
  const r = await run(dir, 'use.mjs', `
    import lb from 'lighting-broadcast';
    import { Init, events } from 'lighting-broadcast';
    import { createRequire } from 'node:module';
    const require = createRequire(import.meta.url);
    if (Init !== lb.Init || events !== lb.events || require('lighting-broadcast') !== lb) {
      throw new Error('import and require give different objects');
    }
    ${RELAY}`);
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(r.value, EXPECTED, r.stderr);
});

test('a worker\'s emitter takes the registration; the main thread hears \'replaced\' and takes it back', async (t) => {
  const { dir } = project(t);
  const r = await run(dir, 'workers.cjs', `
    const { Worker } = require('node:worker_threads');
    const lb = require('lighting-broadcast');
    const sim = require(process.env.SIM_CONTROL);
    const main = [];
    const fromWorker = [];
    const replaced = [];
    lb.events.on('status', (v) => main.push(v));
    lb.events.on('replaced', () => replaced.push('main'));
    const worker = new Worker(\`
      const { parentPort } = require('node:worker_threads');
      const lb = require('lighting-broadcast');
      lb.events.on('status', (v) => parentPort.postMessage(v));
      lb.events.on('replaced', () => parentPort.postMessage('replaced'));
      parentPort.on('message', () => {});
      parentPort.postMessage('listening');\`, { eval: true });
    worker.on('message', (m) => fromWorker.push(m));
    const until = (check) => new Promise((resolve, reject) => {
      const end = Date.now() + 10000;
      const poll = () => (check() ? resolve() : Date.now() > end ? reject(new Error('timed out')) : setTimeout(poll, 5));
      poll();
    });
    (async () => {
      const steps = [];
      try {
        await until(() => fromWorker.includes('listening') && replaced.length === 1);
        steps.push('worker registered');
        sim.fireStatus(2, 1n);
        await until(() => fromWorker.includes(1));
        lb.events.on('status', () => {});
        await until(() => fromWorker.includes('replaced'));
        steps.push('main registered');
        sim.fireStatus(2, 2n);
        await until(() => main.length === 1);
      } catch (e) {
        steps.push(e.message);
      }
      await worker.terminate();
      lb.events.removeAllListeners();
      console.log(JSON.stringify({ steps, main, fromWorker }));
    })();
  `);
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(r.value, {
    steps: ['worker registered', 'main registered'],
    main: [2],
    fromWorker: ['listening', 1, 'replaced'],
  }, r.stderr);
});
