'use strict';
// The package's own entry: how it finds the native module (lib/binding.js),
// what it exports to require and to import, and what it says when there is
// no binary for this platform.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonPath, buildDir } = require('./harness');
const binding = require('../../lib/binding');

const root = path.resolve(__dirname, '..', '..');
const lib = path.join(root, 'lib');

// Runs `source` in a child with `env` added; its last stdout line as JSON.
function child(source, { env = {}, input = 'commonjs', cwd = root } = {}) {
  const run = spawnSync(process.execPath, [`--input-type=${input}`, '-e', source], {
    cwd,
    env: { ...process.env, LIGHTING_BROADCAST_ADDON: addonPath, ...env },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.strictEqual(run.status, 0, `child failed (${run.status} ${run.signal}):\n${run.stderr}`);
  return JSON.parse(run.stdout.trim().split(/\r?\n/).pop());
}

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('search order: a given build folder, else the variable, else build/ then prebuilds/', () => {
  const here = `${process.platform}-${process.arch}`;
  assert.deepStrictEqual(binding.candidates({ env: {} }), [
    path.join(root, 'build', 'Release', 'broadcast_events.node'),
    path.join(root, 'build', 'broadcast_events.node'),
    path.join(root, 'prebuilds', here, 'broadcast_events.node'),
  ]);
  const named = path.join(os.tmpdir(), 'x', 'addon.node');
  assert.deepStrictEqual(binding.candidates({ env: { LIGHTING_BROADCAST_ADDON: named } }), [named]);
  assert.deepStrictEqual(binding.candidates({ buildDir: '/b', env: { LIGHTING_BROADCAST_ADDON: named } }),
    [path.resolve('/b', 'Release', 'broadcast_events.node'), path.resolve('/b', 'broadcast_events.node')]);
  assert.strictEqual(binding.resolve({ buildDir }), addonPath);
});

const EXPORTS = ['Init', 'UnInit', 'RegisterEventNotification', 'UnRegisterEventNotification',
  'RESULT_LIBRARY_UNAVAILABLE', 'RESULT_SYMBOL_MISSING', 'addonInfo', 'events', 'libraryStatus',
  'setLibraryPath', 'on', 'once', 'droppedEvents'];

test('require gives the native functions themselves (Init its own), the result codes and addonInfo', () => {
  const seen = child(`
    const m = require(${JSON.stringify(lib)});
    const raw = require(${JSON.stringify(addonPath)});
    console.log(JSON.stringify({
      keys: Object.keys(m),
      same: ['Init', 'UnInit', 'RegisterEventNotification', 'UnRegisterEventNotification'].map((n) => m[n] === raw[n]),
      codes: [m.RESULT_LIBRARY_UNAVAILABLE, m.RESULT_SYMBOL_MISSING],
      info: m.addonInfo,
      frozen: Object.isFrozen(m.addonInfo),
      nodeOwn: m.on === require('node:events').on && m.once === require('node:events').once,
    }));`);
  for (const name of EXPORTS) assert.ok(seen.keys.includes(name), `${name} in ${seen.keys}`);
  // Init is the package's: it takes the optional application id.
  assert.deepStrictEqual(seen.same, [false, true, true, true]);
  assert.deepStrictEqual(seen.codes, [998, 1168]);
  assert.deepStrictEqual(seen.info, { path: addonPath, libraryName: binding.readInfo(addonPath).libraryName });
  assert.strictEqual(seen.frozen, true);
  assert.strictEqual(seen.nodeOwn, true);
});

test('import gives the same objects, by name, from both entries', () => {
  const url = (file) => JSON.stringify(require('node:url').pathToFileURL(path.join(lib, file)).href);
  const seen = child(`
    import { createRequire } from 'node:module';
    import * as esm from ${url('index.mjs')};
    import { Init, addonInfo } from ${url('index.mjs')};
    import * as viaCjs from ${url('index.js')};
    const cjs = createRequire(import.meta.url)(${JSON.stringify(path.join(lib, 'index.js'))});
    console.log(JSON.stringify({
      esm: Object.keys(esm).filter((k) => k !== 'default').sort(),
      cjsNamed: Object.keys(viaCjs).filter((k) => k !== 'default' && k !== 'module.exports').sort(),
      same: Init === cjs.Init && addonInfo === cjs.addonInfo && esm.default === cjs,
    }));`, { input: 'module' });
  assert.deepStrictEqual(seen.esm, [...EXPORTS].sort());
  assert.deepStrictEqual(seen.cjsNamed, [...EXPORTS].sort());
  assert.strictEqual(seen.same, true);
});

test('the library name comes from the settings beside the binary, else the default', (t) => {
  const dir = tempDir(t);
  const lone = path.join(dir, 'broadcast_events.node');
  fs.copyFileSync(addonPath, lone);
  assert.deepStrictEqual(child(`console.log(JSON.stringify(require(${JSON.stringify(lib)}).addonInfo))`,
    { env: { LIGHTING_BROADCAST_ADDON: lone } }), { path: lone, libraryName: 'BroadcastAPI64' });
  fs.writeFileSync(path.join(dir, 'broadcast_events.json'), JSON.stringify({ libraryName: 'OtherName' }));
  assert.strictEqual(binding.readInfo(lone).libraryName, 'OtherName');
  // The build records its own setting there.
  const config = JSON.parse(fs.readFileSync(path.join(buildDir, 'broadcast-config.json'), 'utf8'));
  assert.strictEqual(binding.readInfo(addonPath).libraryName, config.libraryName);
});

test('no binary: the error names the platform, the paths tried and how to build', (t) => {
  // A copy of lib/ alone, as in a package without a binary for this platform.
  const dir = tempDir(t);
  fs.cpSync(lib, path.join(dir, 'lib'), { recursive: true });
  const run = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(path.join(dir, 'lib'))})`], {
    env: { ...process.env, LIGHTING_BROADCAST_ADDON: '' },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.notStrictEqual(run.status, 0);
  assert.match(run.stderr, new RegExp(`no native module for ${process.platform}-${process.arch}`));
  for (const candidate of binding.candidates({ env: {} }).map((p) => path.join(dir, path.relative(root, p)))) {
    assert.ok(run.stderr.includes(candidate), `${candidate} in:\n${run.stderr}`);
  }
  assert.match(run.stderr, /npm run build/);
  assert.match(run.stderr, /LIGHTING_BROADCAST_ADDON/);

  const missing = path.join(dir, 'nowhere.node');
  assert.throws(() => binding.resolve({ env: { LIGHTING_BROADCAST_ADDON: missing } }), (e) => {
    assert.strictEqual(e.code, 'ERR_LIGHTING_BROADCAST_NO_ADDON');
    assert.deepStrictEqual(e.tried, [missing]);
    assert.match(e.message, /LIGHTING_BROADCAST_ADDON names a file that is not there/);
    return true;
  });
});

test('LIGHTING_BROADCAST_ADDON may name the binary whatever it is called', (t) => {
  const dir = tempDir(t);
  // A bundler's renamed copy, one without an extension, and an upper-case one
  // (require() would run each of them as JavaScript).
  for (const name of ['broadcast_events.bin', 'broadcast-addon', 'BROADCAST_EVENTS.NODE']) {
    const renamed = path.join(dir, name);
    fs.copyFileSync(addonPath, renamed);
    const seen = child(`
      const m = require(${JSON.stringify(lib)});
      const binding = require(${JSON.stringify(path.join(lib, 'binding.js'))});
      const again = binding.load();
      console.log(JSON.stringify({
        path: m.addonInfo.path,
        functions: ['Init', 'UnInit', 'RegisterEventNotification', 'UnRegisterEventNotification'].map((n) => typeof m[n]),
        sameExports: again.addon.UnInit === m.UnInit,
      }));`, { env: { LIGHTING_BROADCAST_ADDON: renamed } });
    assert.deepStrictEqual(seen, { path: renamed, functions: ['function', 'function', 'function', 'function'], sameExports: true }, name);
  }

  // Not a native module at all: a load error that names the file, not a
  // SyntaxError from running it.
  const text = path.join(dir, 'not-an-addon.bin');
  fs.writeFileSync(text, 'this is { not JavaScript either\n');
  const run = spawnSync(process.execPath, ['-e', `
    try { require(${JSON.stringify(lib)}); } catch (e) {
      console.log(JSON.stringify({ name: e.name, code: e.code, path: e.path, message: e.message, cause: !!e.cause }));
    }`], { env: { ...process.env, LIGHTING_BROADCAST_ADDON: text }, encoding: 'utf8', timeout: 60000 });
  const error = JSON.parse(run.stdout.trim());
  assert.deepStrictEqual([error.name, error.code, error.path, error.cause], ['Error', 'ERR_LIGHTING_BROADCAST_ADDON_LOAD', text, true]);
  assert.ok(error.message.includes(text), error.message);
});

test('NODE_DEBUG=lighting-broadcast traces which binary is loaded; silent without it', () => {
  const source = `require(${JSON.stringify(lib)}); console.log('{}');`;
  const traced = spawnSync(process.execPath, ['-e', source], {
    env: { ...process.env, LIGHTING_BROADCAST_ADDON: addonPath, NODE_DEBUG: 'lighting-broadcast' },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.strictEqual(traced.status, 0, traced.stderr);
  const prefix = `LIGHTING-BROADCAST ${traced.pid}: `;
  assert.ok(traced.stderr.includes(`${prefix}loading the native module ${addonPath}`), traced.stderr);
  assert.ok(traced.stderr.includes(`${prefix}loaded ${addonPath}`), traced.stderr);
  const quiet = spawnSync(process.execPath, ['-e', source], {
    env: { ...process.env, LIGHTING_BROADCAST_ADDON: addonPath, NODE_DEBUG: '' },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.strictEqual(quiet.stderr, '');
});
