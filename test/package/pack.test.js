'use strict';
// The packages as users get them: `npm run tarballs` of this checkout (the
// prebuilt binaries that scripts/prebuild.sh makes, then both tarballs). The
// addon's is installed offline into a fresh folder with no compiler on PATH,
// then loaded by name with require, import and from TypeScript; the
// bridge's is installed beside it into another, its dependencies from the
// registry.
//
//   node --test test/package/pack.test.js
//
// BROADCAST_PACKAGE_TARGETS (comma-separated, default "linux") picks the
// hosts: "linux" runs the installed package under this Node.js; "win32" runs
// it under wine with the Windows node.exe in BROADCAST_WIN_NODE (the Windows
// leg sets both, with its wine prefix in the environment).
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const targets = (process.env.BROADCAST_PACKAGE_TARGETS || 'linux').split(',').filter(Boolean);
const winNode = process.env.BROADCAST_WIN_NODE;
const buildDir = path.resolve(process.env.BROADCAST_BUILD_DIR || path.join(root, 'build'));
const MINUTE = 60000;

function has(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' }).status === 0;
}
const windowsToolchain = has('x86_64-w64-mingw32-g++-posix') && has('wine');

// Runs a command, failing with its output when it fails; every run is bounded.
function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', timeout: 10 * MINUTE, ...options });
  assert.strictEqual(result.error, undefined, `${command} ${args.join(' ')}: ${result.error}`);
  assert.strictEqual(result.status, 0,
    `${command} ${args.join(' ')} exited with ${result.status} ${result.signal || ''}\n${result.stdout}\n${result.stderr}`);
  return result;
}

// The '@@' line a consumer script prints, parsed.
function report(output) {
  const line = output.split(/\r?\n/).find((l) => l.startsWith('@@'));
  assert.ok(line, `no report in:\n${output}`);
  return JSON.parse(line.slice(2));
}

const CJS = `
const lb = require('lighting-broadcast');
const init = lb.Init();
process.stdout.write('@@' + JSON.stringify({
  keys: Object.keys(lb).sort(), info: lb.addonInfo, init,
  codes: [lb.RESULT_LIBRARY_UNAVAILABLE, lb.RESULT_SYMBOL_MISSING], emitter: typeof lb.events.on,
}) + '\\n');
`;

const ESM = `
import { createRequire } from 'node:module';
import * as all from 'lighting-broadcast';
import lb, { Init, addonInfo, events } from 'lighting-broadcast';
const cjs = createRequire(import.meta.url)('lighting-broadcast');
const init = Init();
process.stdout.write('@@' + JSON.stringify({
  keys: Object.keys(all).filter((k) => k !== 'default').sort(), info: addonInfo, init,
  same: Init === cjs.Init && events === cjs.events && lb === cjs,
}) + '\\n');
`;

const TS = `
import { Init, addonInfo, events, RESULT_LIBRARY_UNAVAILABLE, type Result } from 'lighting-broadcast';
const init: Result = Init();
events.unref();
process.stdout.write('@@' + JSON.stringify({ info: addonInfo, init, unavailable: init === RESULT_LIBRARY_UNAVAILABLE }) + '\\n');
`;

// Events through the installed binary, with the simulator as the library.
const LIVE = `
const { Init, events } = require('lighting-broadcast');
const sim = require(process.argv[2]);
const init = Init();
events.on('effect', (effect, colours) => {
  process.stdout.write('@@' + JSON.stringify({ init, effect, colours }) + '\\n');
  events.removeAllListeners();
});
sim.fireEffect([1, 2, 3, 4, 0xffffffff]);
`;

// The bridge's dependencies, installed beside it: it tries a broker where
// none listens (loopback) and closes.
const BRIDGE = `
const path = require('node:path');
const { EventEmitter } = require('node:events');
const { createBridge } = require('lighting-broadcast-bridge');
const bridge = createBridge({ source: new EventEmitter(), mqtt: { url: 'mqtt://127.0.0.1:9/x', reconnectMinMs: 60000 },
  sacn: { universe: 1, unicast: '127.0.0.1', port: 9 } });
bridge.on('mqtt', async ({ state }) => {
  if (state !== 'unreachable') return;
  await bridge.close();
  const from = path.dirname(require.resolve('lighting-broadcast-bridge/package.json'));
  const mqtt = path.relative(process.cwd(), require.resolve('mqtt', { paths: [from] }));
  const top = (p) => p.split(path.sep).slice(0, 2).join('/');
  process.stdout.write('@@' + JSON.stringify({ state, mqtt: top(mqtt), frames: bridge.stats().sacn.frames }) + '\\n');
});
`;

const BRIDGE_REPORT = { state: 'unreachable', mqtt: 'node_modules/mqtt', frames: 0 };

const EXPORTS = ['Init', 'RESULT_LIBRARY_UNAVAILABLE', 'RESULT_SYMBOL_MISSING', 'RegisterEventNotification',
  'UnInit', 'UnRegisterEventNotification', 'addonInfo', 'droppedEvents', 'events', 'libraryStatus', 'on', 'once',
  'setLibraryPath'];

let work;
let app;
let npmCli;
let tarballs;
let tarballFiles;

test.before(() => {
  // Fresh binaries for the tarball: the Windows one when it can be built.
  const wantWindows = targets.includes('win32') || windowsToolchain;
  const wantLinux = targets.includes('linux');
  const only = wantLinux && wantWindows ? [] : [wantLinux ? '--linux-only' : '--windows-only'];
  run('bash', [path.join(root, 'scripts', 'prebuild.sh'), ...only], { cwd: root, timeout: 20 * MINUTE });

  work = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-pack-'));
  // What `npm run tarballs` runs after the prebuilds.
  const packed = JSON.parse(run('npm', ['pack', '--workspaces', '--include-workspace-root', '--json', '--pack-destination', work],
    { cwd: root }).stdout);
  tarballs = Object.fromEntries(packed.map((p) => [p.name, { ...p, file: path.join(work, p.filename) }]));
  assert.deepStrictEqual(Object.keys(tarballs).sort(), ['lighting-broadcast', 'lighting-broadcast-bridge']);
  tarballFiles = tarballs['lighting-broadcast'].files.map((f) => f.path);
  const tarball = tarballs['lighting-broadcast'].file;

  // A folder whose PATH has node and nothing else: no compiler, no cmake.
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  npmCli = fs.realpathSync(run('sh', ['-c', 'command -v npm']).stdout.trim());
  app = path.join(work, 'app');
  fs.mkdirSync(app);
  fs.writeFileSync(path.join(app, 'package.json'), JSON.stringify({ name: 'app', version: '1.0.0', private: true }));
  const env = { ...process.env, PATH: bin };
  for (const tool of ['cc', 'gcc', 'g++', 'c++', 'cmake', 'make', 'python3']) {
    assert.notStrictEqual(spawnSync('sh', ['-c', `command -v ${tool}`], { env }).status, 0, `${tool} on PATH`);
  }
  // A cache of its own, so that nothing but the tarball can be used.
  run(process.execPath, [npmCli, 'install', '--offline', '--no-audit', '--no-fund', '--cache', path.join(work, 'cache'),
    tarball], { cwd: app, env });

  fs.writeFileSync(path.join(app, 'cjs.cjs'), CJS);
  fs.writeFileSync(path.join(app, 'esm.mjs'), ESM);
  fs.writeFileSync(path.join(app, 'live.cjs'), LIVE);
  fs.copyFileSync(path.join(__dirname, 'simulator-app.cjs'), path.join(app, 'simulator-app.cjs'));
  fs.writeFileSync(path.join(app, 'consumer.ts'), TS);
  // The consumer's own tsconfig; Node's types come from this checkout.
  fs.writeFileSync(path.join(app, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true, module: 'node16', moduleResolution: 'node16', target: 'es2022',
      typeRoots: [path.join(root, 'node_modules', '@types')], types: ['node'],
    },
    files: ['consumer.ts'],
  }));
  const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
  run(process.execPath, [tsc, '-p', app], { cwd: app, env });
});

test.after(() => {
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('the tarball holds the entries, the types, the headers, the pages the README links and both binaries; nothing of the build', () => {
  for (const file of ['package.json', 'README.md', 'docs/settings.md', 'docs/monitor.md', 'lib/index.js', 'lib/index.mjs', 'lib/index.d.ts', 'lib/binding.js',
    'lib/events.js', 'include/broadcast_api.h', 'prebuilds/linux-x64/broadcast_events.node',
    'prebuilds/linux-x64/broadcast_events.json']) {
    assert.ok(tarballFiles.includes(file), `${file} in the tarball:\n${tarballFiles.join('\n')}`);
  }
  if (windowsToolchain || targets.includes('win32')) {
    assert.ok(tarballFiles.includes('prebuilds/win32-x64/broadcast_events.node'), tarballFiles.join('\n'));
    assert.ok(tarballFiles.includes('prebuilds/win32-x64/broadcast_events.json'), tarballFiles.join('\n'));
  }
  // Nothing else: no node_modules, no bridge; no runtime dependency at all.
  const allowed = /^(package\.json|README\.md|docs\/[^/]+\.md|docs\/simulator-example\.test\.js|scripts\/demo\.js|lib\/|prebuilds\/(linux|win32)-x64\/|include\/|bin\/)/;
  assert.deepStrictEqual(tarballFiles.filter((f) => !allowed.test(f) || /(^|\/)bridge(\/|$)/.test(f)), []);
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  for (const key of ['dependencies', 'bundleDependencies', 'bundledDependencies', 'optionalDependencies']) {
    assert.strictEqual(manifest[key], undefined, key);
  }
  // About the size it had before the bridge came (168 kB with both binaries),
  // and the simulator for both platforms with its control modules (about
  // 240 kB; the Windows ones carry their C++ runtime).
  const { size } = tarballs['lighting-broadcast'];
  assert.ok(size < 600 * 1024, `the addon's tarball is ${size} bytes`);
});

test('the bridge\'s tarball: its code, its dependencies and the addon as a peer, nothing of the addon', () => {
  const files = tarballs['lighting-broadcast-bridge'].files.map((f) => f.path);
  for (const file of ['package.json', 'lib/index.js', 'lib/index.d.ts', 'bin/main.js', 'bin/lighting-broadcast-bridge.js']) {
    assert.ok(files.includes(file), `${file} in the tarball:\n${files.join('\n')}`);
  }
  assert.deepStrictEqual(files.filter((f) => !/^(package\.json|README\.md|lib\/|bin\/)/.test(f)), []);
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'packages', 'bridge', 'package.json'), 'utf8'));
  // MQTT.js; the sACN packet is the bridge's own.
  assert.deepStrictEqual(Object.keys(manifest.dependencies).sort(), ['mqtt']);
  assert.deepStrictEqual(Object.keys(manifest.peerDependencies), ['lighting-broadcast']);
  assert.strictEqual(manifest.bundleDependencies, undefined);
});

test('the addon alone: `lighting-broadcast bridge` names the package to install, in one line, exit status 1', () => {
  const cli = path.join(app, 'node_modules', 'lighting-broadcast', 'bin', 'lighting-broadcast.js');
  const result = spawnSync(process.execPath, [cli, 'bridge', '--sacn', '1'], { cwd: app, encoding: 'utf8', timeout: MINUTE });
  assert.strictEqual(result.status, 1, result.stderr);
  assert.strictEqual(result.stdout, '');
  assert.match(result.stderr, /^lighting-broadcast: [^\n]*npm install lighting-broadcast-bridge\n$/);
});

// Both tarballs into a folder of their own, the bridge's dependencies from
// the registry (npm's usual cache).
let bridgeApp = null;
function installBridge() {
  if (bridgeApp !== null) return bridgeApp;
  bridgeApp = path.join(work, 'bridge-app');
  fs.mkdirSync(bridgeApp);
  fs.writeFileSync(path.join(bridgeApp, 'package.json'), JSON.stringify({ name: 'bridge-app', version: '1.0.0', private: true }));
  run(process.execPath, [npmCli, 'install', '--no-audit', '--no-fund', tarballs['lighting-broadcast'].file,
    tarballs['lighting-broadcast-bridge'].file], { cwd: bridgeApp });
  fs.writeFileSync(path.join(bridgeApp, 'bridge.cjs'), BRIDGE);
  return bridgeApp;
}

test('Linux: the bridge installs beside the addon with its dependencies; `lighting-broadcast bridge` hands over to it', {
  skip: !targets.includes('linux') && 'not a target',
}, () => {
  const where = installBridge();
  const env = { ...process.env, LD_LIBRARY_PATH: '', LIGHTING_BROADCAST_ADDON: '' };
  const bridge = report(run(process.execPath, ['bridge.cjs'], { cwd: where, env, timeout: MINUTE }).stdout);
  assert.deepStrictEqual(bridge, BRIDGE_REPORT);
  const cli = path.join(where, 'node_modules', 'lighting-broadcast', 'bin', 'lighting-broadcast.js');
  const help = run(process.execPath, [cli, 'bridge', '--help'], { cwd: where, env, timeout: MINUTE });
  assert.match(help.stdout, /--sacn/);
  const own = run(process.execPath, [path.join(where, 'node_modules', '.bin', 'lighting-broadcast-bridge'), '--help'],
    { cwd: where, env, timeout: MINUTE });
  // The same help, under the command's own name.
  assert.strictEqual(own.stdout.replaceAll('lighting-broadcast-bridge', 'lighting-broadcast bridge'), help.stdout);
});

test('Linux: require, import and TypeScript find the prebuilt binary by package name', {
  skip: !targets.includes('linux') && 'not a target',
}, () => {
  const installed = path.join(app, 'node_modules', 'lighting-broadcast');
  const binary = path.join(installed, 'prebuilds', 'linux-x64', 'broadcast_events.node');
  // No library anywhere: every Init() is 998.
  const env = { ...process.env, LD_LIBRARY_PATH: '', LIGHTING_BROADCAST_ADDON: '' };
  const info = { path: binary, libraryName: 'BroadcastAPI64' };
  const cjs = report(run(process.execPath, ['cjs.cjs'], { cwd: app, env }).stdout);
  assert.deepStrictEqual(cjs, { keys: EXPORTS, info, init: 998, codes: [998, 1168], emitter: 'function' });
  const esm = report(run(process.execPath, ['esm.mjs'], { cwd: app, env }).stdout);
  assert.deepStrictEqual(esm, { keys: EXPORTS, info, init: 998, same: true });
  const ts = report(run(process.execPath, ['consumer.js'], { cwd: app, env }).stdout);
  assert.deepStrictEqual(ts, { info, init: 998, unavailable: true });

  // And events, with the simulator as the library.
  const live = report(run(process.execPath, ['live.cjs', path.join(buildDir, 'test-control', 'sim_control.node')], {
    cwd: app,
    env: { ...env, LD_LIBRARY_PATH: path.join(buildDir, 'simulator', 'full') },
    timeout: MINUTE,
  }).stdout);
  assert.deepStrictEqual(live, {
    init: 0, effect: { CL1: 1, CL2: 2, CL3: 3, CL4: 4, CL5: 4294967295 }, colours: [1, 2, 3, 4, 4294967295],
  });
});

// node.exe under wine, its standard streams on files (a pipe gives EBADF).
function wine(args, cwd, env = process.env) {
  const log = path.join(work, `wine-${process.hrtime.bigint()}.txt`);
  const fd = fs.openSync(log, 'w');
  let result;
  try {
    result = spawnSync('wine', [winNode, ...args], { cwd, env, stdio: ['ignore', fd, fd], timeout: 5 * MINUTE });
  } finally {
    fs.closeSync(fd);
  }
  const output = fs.readFileSync(log, 'utf8').replace(/\r/g, '');
  assert.strictEqual(result.error, undefined, String(result.error));
  assert.strictEqual(result.status, 0, `node.exe ${args.join(' ')} exited with ${result.status}\n${output}`);
  return output;
}

test('Windows (wine): require, import and TypeScript find the prebuilt binary by package name', {
  skip: (!targets.includes('win32') && 'not a target') || (!winNode && 'BROADCAST_WIN_NODE is not set'),
}, () => {
  const info = (r) => ({ ...r, info: { ...r.info, path: r.info.path.toLowerCase() } });
  const binaryEnd = '\\node_modules\\lighting-broadcast\\prebuilds\\win32-x64\\broadcast_events.node';
  const cjs = info(report(wine(['cjs.cjs'], app)));
  assert.ok(cjs.info.path.endsWith(binaryEnd), cjs.info.path);
  assert.deepStrictEqual(cjs, { keys: EXPORTS, info: { path: cjs.info.path, libraryName: 'BroadcastAPI64' }, init: 998,
    codes: [998, 1168], emitter: 'function' });
  const esm = info(report(wine(['esm.mjs'], app)));
  assert.deepStrictEqual(esm, { keys: EXPORTS, info: cjs.info, init: 998, same: true });
  const ts = info(report(wine(['consumer.js'], app)));
  assert.deepStrictEqual(ts, { info: cjs.info, init: 998, unavailable: true });
  assert.deepStrictEqual(report(wine(['bridge.cjs'], installBridge())), BRIDGE_REPORT);
});

// lighting-broadcast/simulator from the installed package: its simulator
// and control module, found beside the prebuilt addon.
const SIMULATOR_API = (file) => ({
  init: 3, got: [[1, 2, 3, 4, 4294967295], 7], ids: ['{6b1f3c2a-9d84-4e57-b0a3-52c7e91d4f08}'],
  calls: { Init: 1, RegisterEventNotification: 1, UnInit: 0, UnRegisterEventNotification: 1 },
  simulator: `node_modules/lighting-broadcast/prebuilds/${file}`,
});

test('Linux: lighting-broadcast/simulator from the installed package', {
  skip: !targets.includes('linux') && 'not a target',
}, () => {
  const env = { ...process.env, LD_LIBRARY_PATH: '', LIGHTING_BROADCAST_ADDON: '' };
  const api = report(run(process.execPath, ['simulator-app.cjs', 'api'], { cwd: app, env, timeout: MINUTE }).stdout);
  assert.deepStrictEqual(api, SIMULATOR_API('linux-x64/broadcast-simulator.so'));
});

test('Windows (wine): lighting-broadcast/simulator from the installed package; a recording made under Windows plays on Linux and back', {
  skip: (!targets.includes('win32') && 'not a target') || (!winNode && 'BROADCAST_WIN_NODE is not set'),
}, () => {
  assert.deepStrictEqual(report(wine(['simulator-app.cjs', 'api'], app)), SIMULATOR_API('win32-x64/broadcast-simulator.dll'));
  // Linux here: this checkout's build, through the same installed script.
  const linuxEnv = { ...process.env, LIGHTING_BROADCAST_ADDON: path.join(buildDir, 'Release', 'broadcast_events.node') };
  const onLinux = (...args) => report(run(process.execPath, ['simulator-app.cjs', ...args], { cwd: app, env: linuxEnv, timeout: MINUTE }).stdout);
  const { parseShow } = require('../../lib/show');
  for (const [made, played] of [['win32', 'linux'], ['linux', 'win32']]) {
    const file = `recorded-on-${made}.jsonl`;
    const recorded = made === 'win32' ? report(wine(['simulator-app.cjs', 'record', file], app)) : onLinux('record', file);
    assert.deepStrictEqual(recorded, { recorded: 6 }, made);
    const show = parseShow(fs.readFileSync(path.join(app, file), 'utf8'));
    assert.strictEqual(show.info.platform, made);
    const result = played === 'win32' ? report(wine(['simulator-app.cjs', 'play', file], app)) : onLinux('play', file);
    assert.deepStrictEqual(result, { reported: 6, got: show.events.map((e) => e.effect ?? e.status) }, `${made} to ${played}`);
  }
});

// `npm run demo` and `lighting-broadcast monitor --simulate` in the installed
// package: the built-in show through the prebuilt simulator, no build.
function assertDemo(output, simulatorEnd) {
  const records = output.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
  assert.strictEqual(records[0].simulate, 'built-in', output);
  assert.ok(records[0].libraryStatus.path.replace(/\\/g, '/').toLowerCase().endsWith(simulatorEnd), records[0].libraryStatus.path);
  assert.deepStrictEqual(records.slice(1, -1).map((r) => r.type), ['status', 'effect', 'effect']);
  assert.deepStrictEqual([records.at(-1).reason, records.at(-1).events], ['count', 3]);
}

test('Linux: npm run demo and monitor --simulate in the installed package', {
  skip: !targets.includes('linux') && 'not a target',
}, () => {
  const installed = path.join(app, 'node_modules', 'lighting-broadcast');
  const env = { ...process.env, LD_LIBRARY_PATH: '', LIGHTING_BROADCAST_ADDON: '', BROADCAST_SIMULATOR_SHOW: '' };
  const end = 'node_modules/lighting-broadcast/prebuilds/linux-x64/broadcast-simulator.so';
  assertDemo(run(process.execPath, [npmCli, 'run', '--silent', 'demo', '--', '--count', '3', '--json'], { cwd: installed, env, timeout: MINUTE }).stdout, end);
  const bin = path.join(app, 'node_modules', '.bin', 'lighting-broadcast');
  assertDemo(run(process.execPath, [bin, 'monitor', '--simulate', '--count', '3', '--json'], { cwd: app, env, timeout: MINUTE }).stdout, end);
});

test('Windows (wine): npm run demo and monitor --simulate in the installed package', {
  skip: (!targets.includes('win32') && 'not a target') || (!winNode && 'BROADCAST_WIN_NODE is not set'),
}, () => {
  const installed = path.join(app, 'node_modules', 'lighting-broadcast');
  // npm runs the script through cmd.exe, which finds node.exe on PATH, as on Windows.
  const winDir = spawnSync('winepath', ['-w', path.dirname(winNode)], { encoding: 'utf8' }).stdout.trim();
  const env = { ...process.env, WINEPATH: winDir, LIGHTING_BROADCAST_ADDON: '', BROADCAST_SIMULATOR_SHOW: '' };
  const end = 'node_modules/lighting-broadcast/prebuilds/win32-x64/broadcast-simulator.dll';
  assertDemo(wine([npmCli, 'run', '--silent', 'demo', '--', '--count', '3', '--json'], installed, env), end);
  const cli = path.join(installed, 'bin', 'lighting-broadcast.js');
  assertDemo(wine([cli, 'monitor', '--simulate', '--count', '3', '--json'], app, env), end);
});
