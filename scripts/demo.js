#!/usr/bin/env node
'use strict';
// `npm run demo [-- options]`: the live monitor against the simulator's show.
// On a fresh Debian 12 it first installs what the build needs (the same
// Debian packages as .ci/run, with apt-get as root or through sudo), runs
// `npm ci` when node_modules is missing and `npm run build` (incremental);
// then runs `lighting-broadcast monitor` with the simulator's folder on
// LD_LIBRARY_PATH and the show switched on, until Ctrl-C.
//
//   --rate <n>     the show's events a second (default 30)
//   --no-build     skip the installs and the build
//   anything else goes to the monitor: --duration <s>, --count <n>, --json,
//   --rgb, --tty (see `lighting-broadcast --help`)
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const simulatorDir = path.join(buildDir, 'simulator', 'full');
// What the build and its tests need, as in .ci/run.
const DEBIAN_PACKAGES = ['cmake', 'ninja-build', 'g++', 'libgtest-dev'];
const DEFAULT_RATE = 30;

function say(text) {
  process.stderr.write(`[demo] ${text}\n`);
}

function fail(text) {
  say(text);
  process.exit(1);
}

function run(command, args) {
  say(`${command} ${args.join(' ')}`);
  // Standard output is kept for the monitor's: --json output stays clean.
  const result = spawnSync(command, args, { cwd: root, stdio: ['inherit', 2, 2] });
  if (result.error) fail(`could not run ${command}: ${result.error.message}`);
  if (result.status !== 0) fail(`${command} ${args.join(' ')} failed (exit status ${result.status})`);
}

function parseArgs(argv) {
  const options = { rate: DEFAULT_RATE, build: true, monitorArgs: [] };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg === '--no-build') {
      options.build = false;
    } else if (arg === '--rate' || arg.startsWith('--rate=')) {
      const text = arg === '--rate' ? argv[++i] : arg.slice('--rate='.length);
      const rate = Number(text);
      if (!Number.isInteger(rate) || rate < 1 || rate > 1000000) {
        fail(`--rate needs a whole number of events a second from 1 to 1000000, not "${text}"`);
      }
      options.rate = rate;
    } else {
      options.monitorArgs.push(arg);
    }
  }
  return options;
}

function missingDebianPackages() {
  if (spawnSync('dpkg-query', ['--version'], { stdio: 'ignore' }).status !== 0) return null;
  return DEBIAN_PACKAGES.filter((name) => {
    const result = spawnSync('dpkg-query', ['-W', '-f=${Status}', name], { encoding: 'utf8' });
    return !(result.status === 0 && result.stdout.includes('install ok installed'));
  });
}

function installDebianPackages() {
  const missing = missingDebianPackages();
  if (missing === null) {
    say(`not a Debian system: make sure ${DEBIAN_PACKAGES.join(', ')} (or their equivalents) are installed`);
    return;
  }
  if (missing.length === 0) return;
  const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const hasSudo = spawnSync('sudo', ['--version'], { stdio: 'ignore' }).status === 0;
  if (!isRoot && !hasSudo) {
    fail(`missing Debian packages ${missing.join(' ')}: as root, run apt-get update && apt-get install -y ${missing.join(' ')}`);
  }
  const prefix = isRoot ? [] : ['sudo'];
  const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
  for (const args of [['apt-get', 'update'], ['apt-get', 'install', '-y', ...missing]]) {
    const [command, ...rest] = [...prefix, ...args];
    say(`${command} ${rest.join(' ')}`);
    const result = spawnSync(command, rest, { stdio: ['inherit', 2, 2], env });
    if (result.status !== 0) fail(`${[command, ...rest].join(' ')} failed`);
  }
}

function checkNodeVersion() {
  // cmake-js 8, which drives the build, wants ^20.17.0 || >=22.9.0.
  const [major, minor] = process.versions.node.split('.').map(Number);
  if (major < 20 || (major === 20 && minor < 17) || (major === 22 && minor < 9) || major === 21) {
    fail(`building needs Node.js 20.17 or later (22.9 or later on 22); this is ${process.version}`);
  }
}

function prepare() {
  if (process.platform !== 'linux') {
    fail('the demo runs on Linux, where the simulator is built; on Windows, run lighting-broadcast monitor with the vendor library installed');
  }
  checkNodeVersion();
  installDebianPackages();
  if (!fs.existsSync(path.join(root, 'node_modules', 'cmake-js', 'package.json'))) {
    run('npm', ['ci', '--no-audit', '--no-fund']);
  }
  // Incremental: quick when nothing changed, and an old build gains the show.
  run('npm', ['run', 'build']);
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  if (options.build) prepare();

  const binding = require('../lib/binding');
  let addonPath;
  try {
    addonPath = binding.resolve({ buildDir });
  } catch (error) {
    fail(`${error.message}\n(run npm run demo without --no-build)`);
  }
  if (!fs.existsSync(simulatorDir)) fail(`no simulator in ${simulatorDir}: run npm run build`);

  const env = {
    ...process.env,
    LD_LIBRARY_PATH: [simulatorDir, process.env.LD_LIBRARY_PATH].filter(Boolean).join(':'),
    BROADCAST_SIMULATOR_SHOW: String(options.rate),
    LIGHTING_BROADCAST_ADDON: addonPath,
  };
  const monitor = path.join(root, 'bin', 'lighting-broadcast.js');
  const child = spawn(process.execPath, [monitor, 'monitor', ...options.monitorArgs], { env, stdio: 'inherit' });

  // Ctrl-C and a closed terminal reach the whole process group, the monitor
  // included; pass them on only if it did not get them. SIGTERM is sent to
  // one process: pass it on at once.
  let exited = false;
  const later = (signal) => () => {
    setTimeout(() => {
      if (!exited) child.kill(signal);
    }, 500).unref();
  };
  process.on('SIGINT', later('SIGINT'));
  process.on('SIGHUP', later('SIGHUP'));
  process.on('SIGTERM', () => child.kill('SIGTERM'));
  child.on('error', (error) => fail(`could not start the monitor: ${error.message}`));
  child.on('exit', (status, signal) => {
    exited = true;
    process.exitCode = status !== null ? status : 128 + (require('node:os').constants.signals[signal] || 0);
  });
}

main();
