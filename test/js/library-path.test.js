'use strict';
// Naming the library's file (extensions.setLibraryPath, the environment
// variable LIGHTING_BROADCAST_LIBRARY), and what libraryStatus() says about
// a load: the state, what was looked up, the file loaded, the system's reason.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { runScenario, expectClean, config, isWindows, libraryDir, buildDir, addonPath } = require('./harness');

const LIB = path.resolve(__dirname, '..', '..', 'lib');
const FILE = config.libraryFile;
const SIMULATOR = path.join(libraryDir('full'), FILE);
const LINES = `Unable to load library: ${config.libraryName}\nErr: LoadLibraryExW failed\n`;
const VARIABLE = 'LIGHTING_BROADCAST_LIBRARY';

// A folder holding a text file named like the library (the harness runs a
// child with it on the search path under the folder's name).
const brokenDir = path.join(buildDir, 'simulator', 'broken');
const BROKEN = path.join(brokenDir, FILE);
fs.mkdirSync(brokenDir, { recursive: true });
fs.writeFileSync(BROKEN, 'not a library\n');

const NOWHERE = path.join(buildDir, 'simulator', 'absent', 'no-such-folder', FILE);

// Runs with the library nowhere on the search path.
function elsewhere(scenario, options = {}) {
  return runScenario(scenario, { library: 'absent', loadControl: false, ...options });
}

test('before any load the status loads nothing and names the base name', async () => {
  const run = await elsewhere((addon, sim, report) => {
    const status = addon.extensions.libraryStatus();
    report({ status, keys: Object.keys(status), plain: Object.getPrototypeOf(status) === Object.prototype });
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], {
    status: { state: 'not-loaded', name: config.libraryName, path: null, reason: null },
    keys: ['state', 'name', 'path', 'reason'],
    plain: true,
  });
  assert.strictEqual(run.stdout, '');
});

test('a path set before the first load is the file loaded; afterwards it is refused', async () => {
  const run = await elsewhere(`(addon, sim, report) => {
    const ext = addon.extensions;
    report(ext.setLibraryPath(${JSON.stringify(path.join(brokenDir, 'first-choice'))}) === undefined);
    ext.setLibraryPath(${JSON.stringify(SIMULATOR)});
    report(ext.libraryStatus());
    report([addon.Init(), addon.RegisterEventNotification(() => {}), addon.UnRegisterEventNotification()]);
    report(ext.libraryStatus());
    try {
      ext.setLibraryPath(${JSON.stringify(BROKEN)});
    } catch (e) {
      report({ type: e.constructor.name, code: e.code, message: e.message });
    }
    report(ext.libraryStatus().name);
  }`);
  expectClean(assert, run);
  assert.strictEqual(run.results[0], true);
  assert.deepStrictEqual(run.results[1], { state: 'not-loaded', name: SIMULATOR, path: null, reason: null });
  assert.deepStrictEqual(run.results[2], [0, 0, 0]);
  assert.deepStrictEqual(run.results[3], { state: 'loaded', name: SIMULATOR, path: SIMULATOR, reason: null });
  assert.strictEqual(run.results[4].type, 'Error');
  assert.strictEqual(run.results[4].code, 'ERR_LIGHTING_BROADCAST_LIBRARY_LOADED');
  assert.match(run.results[4].message, /already looked for \(loaded/);
  assert.strictEqual(run.results[5], SIMULATOR);
  assert.strictEqual(run.stdout, '');
});

// [source of the arguments, what the message says]
const REFUSED = [
  ['', /must be a string, not undefined/],
  ['undefined', /must be a string, not undefined/],
  ['null', /must be a string, not null/],
  ['42', /must be a string, not a number/],
  ['({})', /must be a string, not an object/],
  ['Symbol("p")', /must be a string, not a symbol/],
  ['""', /must be absolute/],
  [JSON.stringify(FILE), /must be absolute/],
  [JSON.stringify(`.${path.sep}${FILE}`), /must be absolute/],
  [JSON.stringify(`${SIMULATOR}\u0000`), /must be absolute/],
  ...(isWindows ? [[JSON.stringify(`\\${FILE}`), /must be absolute/], [JSON.stringify(`C:${FILE}`), /must be absolute/]] : []),
];

test('anything but an absolute path is a TypeError with a code, and changes nothing', async () => {
  const run = await elsewhere(`(addon, sim, report) => {
    const { setLibraryPath } = addon.extensions;
    for (const call of [${REFUSED.map(([source]) => `() => setLibraryPath(${source})`).join(', ')}]) {
      try {
        report({ returned: String(call()) });
      } catch (e) {
        report({ type: e.constructor.name, code: e.code, message: e.message });
      }
    }
    report(addon.extensions.libraryStatus());
  }`);
  expectClean(assert, run);
  assert.strictEqual(run.results.length, REFUSED.length + 1, JSON.stringify(run.results));
  REFUSED.forEach(([source, message], i) => {
    const r = run.results[i];
    assert.strictEqual(r.type, 'TypeError', `${source}: ${JSON.stringify(r)}`);
    assert.strictEqual(r.code, 'ERR_LIGHTING_BROADCAST_LIBRARY_PATH', source);
    assert.match(r.message, message, source);
  });
  assert.deepStrictEqual(run.results[REFUSED.length],
    { state: 'not-loaded', name: config.libraryName, path: null, reason: null });
  assert.strictEqual(run.stdout, '');
});

test('LIGHTING_BROADCAST_LIBRARY names the file for every caller, native exports first', async () => {
  const run = await elsewhere((addon, sim, report, paths) => {
    report(addon.extensions.libraryStatus().name);
    report([sim.callNative(paths.addon, 'Init'), addon.Init(), sim.callNative(paths.addon, 'UnInit')]);
    report(addon.extensions.libraryStatus());
  }, { loadControl: true, env: { [VARIABLE]: SIMULATOR } });
  expectClean(assert, run);
  assert.strictEqual(run.results[0], SIMULATOR);
  assert.deepStrictEqual(run.results[1], [0, 0, 0]);
  assert.deepStrictEqual(run.results[2], { state: 'loaded', name: SIMULATOR, path: SIMULATOR, reason: null });
  assert.strictEqual(run.stdout, '');
});

test('LIGHTING_BROADCAST_LIBRARY set in process.env before the first load counts too', async () => {
  const run = await elsewhere(`(addon, sim, report) => {
    process.env.${VARIABLE} = ${JSON.stringify(SIMULATOR)};
    report([addon.Init(), addon.extensions.libraryStatus().path]);
    // Read once, when the library was looked for.
    process.env.${VARIABLE} = ${JSON.stringify(BROKEN)};
    report([addon.Init(), addon.extensions.libraryStatus().path]);
  }`);
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [[0, SIMULATOR], [0, SIMULATOR]]);
});

test('a path set by a call wins over the environment', async () => {
  const run = await elsewhere(`(addon, sim, report) => {
    addon.extensions.setLibraryPath(${JSON.stringify(SIMULATOR)});
    report([addon.Init(), addon.extensions.libraryStatus().path]);
  }`, { env: { [VARIABLE]: BROKEN } });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [0, SIMULATOR]);
});

test('a relative LIGHTING_BROADCAST_LIBRARY: unavailable, the two lines, and why', async () => {
  const relative = path.join('simulator', 'full', FILE);
  const run = await elsewhere((addon, sim, report, paths) => {
    report([addon.Init(), sim.callNative(paths.addon, 'UnInit'), addon.UnInit()]);
    report(addon.extensions.libraryStatus());
  }, { loadControl: true, cwd: buildDir, env: { [VARIABLE]: relative } });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], [998, 998, 998]);
  assert.deepStrictEqual(run.results[1], {
    state: 'unavailable',
    name: relative,
    path: null,
    reason: `${VARIABLE} must be an absolute path, not "${relative}"`,
  });
  // Even though the file is there, relative to the current directory.
  assert.ok(fs.existsSync(path.join(buildDir, relative)));
  assert.strictEqual(run.stdout, LINES);
});

// [case, how the child is run, the name looked up]
const FAILED_LOADS = [
  ['a broken file on the search path', { library: 'broken' }, config.libraryName],
  ['a broken file named by the setting', { env: { [VARIABLE]: BROKEN } }, BROKEN],
  ['a missing file named by the setting', { env: { [VARIABLE]: NOWHERE } }, NOWHERE],
  ['the library nowhere on the search path', {}, config.libraryName],
];

test('a failed load keeps the operating system\'s reason beside the two lines', async (t) => {
  for (const [name, options, lookedUp] of FAILED_LOADS) {
    await t.test(name, async () => {
      const run = await elsewhere((addon, sim, report) => {
        report([addon.Init(), addon.Init()]);
        report(addon.extensions.libraryStatus());
      }, options);
      expectClean(assert, run);
      assert.deepStrictEqual(run.results[0], [998, 998]);
      const status = run.results[1];
      assert.deepStrictEqual({ ...status, reason: typeof status.reason },
        { state: 'unavailable', name: lookedUp, path: null, reason: 'string' });
      assert.notStrictEqual(status.reason.trim(), '');
      assert.notStrictEqual(status.reason, 'the system gave no reason');
      assert.doesNotMatch(status.reason, /%1/, 'the file in its place');
      t.diagnostic(`${name}: ${status.reason}`);
      assert.strictEqual(run.stdout, LINES);
    });
  }
});

test("the package's setLibraryPath and libraryStatus are the addon's", async () => {
  const run = await elsewhere(`(addon, sim, report) => {
    const lb = require(${JSON.stringify(LIB)});
    try {
      lb.setLibraryPath('relative');
    } catch (e) {
      report(e.code);
    }
    report(lb.setLibraryPath(${JSON.stringify(SIMULATOR)}) === undefined);
    report([lb.libraryStatus().state, lb.Init(), lb.libraryStatus()]);
  }`, { env: { LIGHTING_BROADCAST_ADDON: addonPath } });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results, [
    'ERR_LIGHTING_BROADCAST_LIBRARY_PATH',
    true,
    ['not-loaded', 0, { state: 'loaded', name: SIMULATOR, path: SIMULATOR, reason: null }],
  ]);
});

test('the status is a plain object that a tampered Object.prototype cannot intercept', async () => {
  const run = await elsewhere((addon, sim, report) => {
    const seen = [];
    for (const key of ['state', 'name', 'path', 'reason']) {
      Object.defineProperty(Object.prototype, key, { configurable: true, set(v) { seen.push(key); }, get() { return 'x'; } });
    }
    // Only what happens during the call counts (Node.js itself sets `name`s).
    seen.length = 0;
    const status = addon.extensions.libraryStatus();
    const during = [...seen];
    for (const key of ['state', 'name', 'path', 'reason']) delete Object.prototype[key];
    report({ own: Object.getOwnPropertyNames(status), values: Object.values(status), seen: during });
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], {
    own: ['state', 'name', 'path', 'reason'],
    values: ['not-loaded', config.libraryName, null, null],
    seen: [],
  });
});

// A POSIX file name is bytes: the setting's bytes reach dlopen unchanged,
// whatever they would mean as UTF-8. Were they decoded and encoded again, a
// Latin-1 "caf\xE9" would lose its byte (it once became "caf\t") and an
// overlong "\xC0\xAE\xC0\xAE\xC0\xAF" would be "../": each would open another
// file, the decoy beside it. (Windows names are UTF-16, from UTF-8 strings.)
test('on POSIX the bytes of LIGHTING_BROADCAST_LIBRARY are the file opened, not a decoding of them', { skip: isWindows }, () => {
  const { spawnSync } = require('node:child_process');
  const base = path.join(buildDir, 'simulator', 'bytes');
  const join = (...parts) => Buffer.concat(parts.map((part) => Buffer.from(part)));
  // The shell handles these names, the bytes put in by printf's octal
  // escapes: a JavaScript string goes out as UTF-8, and not every host takes
  // a Buffer for a path.
  const printable = (bytes) => [...bytes].map((b) => (b >= 0x20 && b < 0x7f && b !== 0x25 && b !== 0x5c
    ? String.fromCharCode(b) : `\\${b.toString(8).padStart(3, '0')}`)).join('');
  // A sanitizer's runtime preloaded into the shell and its tools would crash
  // them: only the probe gets it back.
  const { LD_PRELOAD: preload = '', ...env } = process.env;
  const sh = (script, ...args) => spawnSync('/bin/sh', ['-c', script, 'sh', ...args],
    { encoding: 'utf8', timeout: 20000, env: { ...env, PROBE_PRELOAD: preload } });
  const place = (file, from) => {
    const done = sh('f="$(printf "$1")" && mkdir -p "$(dirname "$f")" && cp "$2" "$f"', printable(file), from);
    assert.strictEqual(done.status, 0, done.stderr);
  };
  const cases = [
    // [the setting, the decoy a decoding would open]
    [join(base, '/caf', [0xe9], '/', FILE), join(base, '/caf\t/', FILE)],
    [join(base, '/sub/', [0xc0, 0xae, 0xc0, 0xae, 0xc0, 0xaf], FILE), join(base, '/', FILE)],
  ];
  fs.rmSync(base, { recursive: true, force: true });
  for (const [setting, decoy] of cases) {
    place(setting, SIMULATOR);
    place(decoy, BROKEN);
  }
  const probe = path.join(base, 'probe.cjs');
  fs.writeFileSync(probe, `const addon = require(${JSON.stringify(addonPath)});
    process.stderr.write(JSON.stringify([addon.Init(), addon.extensions.libraryStatus().state]));`);
  const hostArgs = typeof globalThis.Deno !== 'undefined' ? ['run', '-A', probe] : [probe];
  for (const [setting] of cases) {
    const child = sh(`export ${VARIABLE}="$(printf "$1")"; shift
      if [ -n "$PROBE_PRELOAD" ]; then export LD_PRELOAD="$PROBE_PRELOAD"; fi
      exec "$@"`, printable(setting), process.execPath, ...hostArgs);
    assert.strictEqual(child.status, 0, child.stderr);
    assert.deepStrictEqual(JSON.parse(child.stderr), [0, 'loaded'], printable(setting));
    assert.strictEqual(child.stdout, '', printable(setting));
  }
});
