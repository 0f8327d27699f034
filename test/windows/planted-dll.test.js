'use strict';
// A DLL of the library's name in the current directory or on PATH, but not
// in the application directory, must not be loaded by the addon.
//
// Run by a Windows node.exe that sits in a folder without the library (the
// npm cache folder): BROADCAST_BUILD_DIR=<Windows build> node.exe --test this
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const buildDir = path.resolve(process.env.BROADCAST_BUILD_DIR || path.join(__dirname, '..', '..', 'build-win'));
const config = JSON.parse(fs.readFileSync(path.join(buildDir, 'broadcast-config.json'), 'utf8'));
const dllName = `${config.libraryName}.dll`;
const addonPath = require('../../lib/binding').resolve({ buildDir });
const simulatorDll = path.join(buildDir, 'simulator', 'full', dllName);

// A folder holding only a copy of the simulator DLL.
const planted = path.join(buildDir, 'planted-dll');
fs.rmSync(planted, { recursive: true, force: true });
fs.mkdirSync(planted);
fs.copyFileSync(simulatorDll, path.join(planted, dllName));
test.after(() => fs.rmSync(planted, { recursive: true, force: true }));

// Child that calls Init and then asks the ordinary search (the one node's
// own dlopen uses, which includes the current directory) for the DLL.
const CHILD = `
  const addon = require(${JSON.stringify(addonPath)});
  const result = addon.Init();
  const library = addon.extensions.libraryStatus();
  let plainSearch;
  try {
    process.dlopen({ exports: {} }, ${JSON.stringify(dllName)});
    plainSearch = 'loaded';
  } catch (e) {
    plainSearch = String(e.message);
  }
  process.stderr.write('@@' + JSON.stringify({ result, library, plainSearch }) + '\\n');
`;

function run(exe, extraEnv = {}) {
  const env = { ...process.env, PATH: `${planted}${path.delimiter}${process.env.PATH || ''}`, ...extraEnv };
  const child = spawnSync(exe, ['-e', CHILD], { cwd: planted, env, encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(child.error, undefined, String(child.error));
  const line = child.stderr.split(/\r?\n/).find((l) => l.startsWith('@@'));
  assert.ok(line, `no result (status ${child.status}):\n${child.stderr}`);
  return { ...JSON.parse(line.slice(2)), stdout: child.stdout.replace(/\r\n/g, '\n'), status: child.status };
}

test('the host folder has no copy of the library', { skip: process.platform !== 'win32' && 'Windows only' }, () => {
  assert.ok(addonPath, `no addon in ${buildDir}`);
  assert.ok(!fs.existsSync(path.join(path.dirname(process.execPath), dllName)),
    `${dllName} beside ${process.execPath} would make this check meaningless`);
});

test('a DLL in the current directory and on PATH is not loaded: 998', { skip: process.platform !== 'win32' && 'Windows only' }, (t) => {
  const r = run(process.execPath);
  assert.strictEqual(r.result, 998);
  assert.strictEqual(r.stdout, `Unable to load library: ${config.libraryName}\nErr: LoadLibraryExW failed\n`);
  // The system's own words for it, kept beside the lines.
  assert.strictEqual(r.library.state, 'unavailable');
  assert.strictEqual(r.library.name, config.libraryName);
  assert.match(r.library.reason, /\S/);
  t.diagnostic(`reason: ${r.library.reason}`);
  // The ordinary search does find the planted file (it is no module, so
  // node refuses it after loading): only the addon's own search skips it.
  assert.doesNotMatch(r.plainSearch, /could not be found/i, r.plainSearch);
  t.diagnostic(`node's own dlopen of ${dllName}: ${r.plainSearch}`);
  assert.strictEqual(r.status, 0);
});

test('the same DLL beside the host executable is loaded', { skip: process.platform !== 'win32' && 'Windows only' }, () => {
  // A copy, not a hard link: a link of the running node.exe could not be
  // deleted afterwards.
  const exe = path.join(planted, 'node.exe');
  fs.copyFileSync(process.execPath, exe);
  const r = run(exe);
  assert.strictEqual(r.result, 0);
  assert.strictEqual(r.stdout, '');
  assert.strictEqual(r.status, 0);
});

test('named by LIGHTING_BROADCAST_LIBRARY, exactly that DLL is loaded', { skip: process.platform !== 'win32' && 'Windows only' }, () => {
  const file = path.join(planted, dllName);
  const r = run(process.execPath, { LIGHTING_BROADCAST_LIBRARY: file });
  assert.strictEqual(r.result, 0);
  assert.deepStrictEqual(r.library, { state: 'loaded', name: file, path: file, reason: null });
  assert.strictEqual(r.stdout, '');
  assert.strictEqual(r.status, 0);
});
