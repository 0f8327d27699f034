'use strict';
// Runs each scenario in a child Node.js process of its own, because the addon
// keeps process-wide state (the loaded library, the listener slots).
//
// The library is picked the way the addon's loader finds it: on Linux through
// LD_LIBRARY_PATH; on Windows from the application directory, so the child is
// a hard link of node.exe placed beside the chosen simulator DLL.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const binding = require('../../lib/binding');
const { RESULT_MARK } = require('./scenario-file');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.resolve(process.env.BROADCAST_BUILD_DIR || path.join(root, 'build'));

const addonPath = binding.resolve({ buildDir });
const controlPath = path.join(buildDir, 'test-control', 'sim_control.node');
// The test build whose Node-API calls can be made to fail (napi_faults.h).
const faultsAddonPath = path.join(buildDir, 'test-faults', 'broadcast_events_faults.node');
const config = JSON.parse(fs.readFileSync(path.join(buildDir, 'broadcast-config.json'), 'utf8'));
const isWindows = process.platform === 'win32';

// The 16 bytes of a GUID as Windows lays them out in memory, as hex.
function guidMemoryHex(canonical) {
  const hex = canonical.replace(/[{}-]/g, '').toLowerCase();
  const swap = (s) => s.match(/../g).reverse().join('');
  return swap(hex.slice(0, 8)) + swap(hex.slice(8, 12)) + swap(hex.slice(12, 16)) + hex.slice(16);
}

function libraryDir(library) {
  const dir = path.join(buildDir, 'simulator', library);
  if (library === 'absent') fs.mkdirSync(dir, { recursive: true });
  if (!fs.existsSync(dir)) throw new Error(`no simulator build in ${dir}`);
  return dir;
}

function nodeFor(library) {
  const dir = libraryDir(library);
  if (!isWindows) {
    const env = { ...process.env, LD_LIBRARY_PATH: dir };
    return { exe: process.execPath, env };
  }
  const exe = path.join(dir, 'node.exe');
  // A link left by another Node.js version would run that version instead.
  if (fs.existsSync(exe) && fs.statSync(exe).size !== fs.statSync(process.execPath).size) {
    fs.unlinkSync(exe);
  }
  if (!fs.existsSync(exe)) {
    try {
      fs.linkSync(process.execPath, exe);
    } catch {
      fs.copyFileSync(process.execPath, exe);
    }
  }
  return { exe, env: { ...process.env } };
}

// Arguments that load `file` before a child's main script. Deno drops
// Node.js's -r when it translates a child's Node.js flags, so there the
// child gets Deno's own command line (and is told that a .js file may be
// CommonJS, which the translation says by itself).
function preloadArgs(file) {
  if (typeof globalThis.Deno !== 'undefined') return ['run', '-A', '--unstable-detect-cjs', '--require', file];
  return ['-r', file];
}

// Sends `signal` to a child that is still running. Through process.kill
// rather than child.kill: after child.kill, Deno's ChildProcess reports the
// signal sent as how the child ended (status null), even when the child
// handled it and exited with a status of its own; with process.kill it
// reports what happened, as Node.js does either way.
function sendSignal(child, signal) {
  if (child.exitCode !== null || child.signalCode !== null) return false;
  process.kill(child.pid, signal);
  return true;
}


// The -e source that runs a scenario function in the child.
function functionSource(scenario, { loadAddon, loadControl, paths }) {
  return `
    'use strict';
    const report = (value) => process.stderr.write(${JSON.stringify(RESULT_MARK)} + JSON.stringify(value) + '\\n');
    process.on('unhandledRejection', (e) => { report({ unhandled: String(e && e.stack || e) }); process.exitCode = 70; });
    const addon = ${loadAddon} ? require(${JSON.stringify(paths.addon)}) : null;
    const sim = ${loadControl} ? require(${JSON.stringify(paths.control)}) : null;
    const paths = ${JSON.stringify(paths)};
    Promise.resolve((${scenario.toString()})(addon, sim, report, paths)).catch((e) => {
      report({ error: String(e && e.stack || e) });
      process.exitCode = 71;
    });
  `;
}

// Runs `scenario(addon, sim, report)` in a child. `scenario` is a function
// (its source is run with -e) or a handle from a scenario file
// (scenario-file.js), which the child runs as a file, with `values`.
// `report(value)` sends a value back (collected in `results`). Resolves with
// the exit status, the child's stdout (the addon's own lines), stderr and
// results. With `timeoutMs` the child is killed when it outlives it
// (`timedOut`). With `loadAddon: false` the main thread leaves the addon to
// workers (or to the scenario, from `paths.addon`) and `addon` is null.
// `faults: true` runs the test build of the addon, and `env` adds to the
// child's environment.
function runScenario(scenario, options = {}) {
  const {
    library = 'full',
    timeoutMs = 20000,
    execArgv = [],
    cwd = buildDir,
    loadControl = library !== 'absent',
    loadAddon = true,
    faults = false,
    env: extraEnv = {},
    values = {},
  } = options;
  const chosenAddon = faults ? faultsAddonPath : addonPath;
  const paths = { addon: chosenAddon, control: controlPath };
  const args = scenario && scenario.file
    ? [scenario.file, scenario.name, JSON.stringify(values), JSON.stringify({ loadAddon, loadControl, paths })]
    : ['-e', functionSource(scenario, { loadAddon, loadControl, paths })];
  const { exe, env } = nodeFor(library);
  return new Promise((resolve, reject) => {
    const child = spawn(exe, [...execArgv, ...args], {
      env: { ...env, ...extraEnv }, cwd, stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const results = [];
      const otherErr = [];
      for (const line of stderr.split(/\r?\n/)) {
        if (line.startsWith(RESULT_MARK)) results.push(JSON.parse(line.slice(RESULT_MARK.length)));
        else if (line !== '') otherErr.push(line);
      }
      const errors = results.filter((r) => r && (r.error || r.unhandled));
      resolve({ status, signal, timedOut, stdout: stdout.replace(/\r\n/g, '\n'), stderr: otherErr.join('\n'), results, errors });
    });
  });
}

// Fails with everything the child said when it did not end cleanly.
function expectClean(assert, run) {
  assert.deepStrictEqual(run.errors, [], `scenario failed:\n${JSON.stringify(run.errors, null, 2)}\n${run.stderr}`);
  assert.strictEqual(run.timedOut, false, `scenario timed out\n${run.stderr}`);
  assert.strictEqual(run.status, 0, `exit status ${run.status} (${run.signal})\n${run.stderr}`);
}

module.exports = {
  addonPath,
  buildDir,
  config,
  controlPath,
  expectClean,
  faultsAddonPath,
  guidMemoryHex,
  isWindows,
  libraryDir,
  nodeFor,
  preloadArgs,
  runScenario,
  sendSignal,
};
