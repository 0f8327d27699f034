#!/usr/bin/env node
'use strict';
// `npm run demo [-- options]`: the live monitor against the simulator's show
// (`lighting-broadcast monitor --simulate`). In a checkout it first does the
// set-up of scripts/setup.js (the build's Debian packages, `npm ci` when
// needed, `npm run build`) and runs the build's addon; in an installed
// package (no checkout: nothing to build) the prebuilt one, on Linux and
// Windows alike. Runs until Ctrl-C.
//
//   --rate <n>     the show's events a second (default 30)
//   --no-build     skip the installs and the build
//   anything else goes to the monitor: --duration <s>, --count <n>, --json,
//   --rgb, --tty, or a show file: --simulate FILE (see `lighting-broadcast --help`)
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const DEFAULT_RATE = 30;
// The built-in show's own rate: --rate is a speed of it.
const SHOW_RATE = 30;
// A checkout builds; an installed package has its binaries already.
const checkout = fs.existsSync(path.join(root, 'CMakeLists.txt'));

function say(text) {
  process.stderr.write(`[demo] ${text}\n`);
}

function fail(text) {
  say(text);
  process.exit(1);
}

function parseArgs(argv) {
  const options = { rate: DEFAULT_RATE, build: checkout, monitorArgs: [] };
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

function prepare() {
  if (process.platform !== 'linux') {
    fail('a checkout builds on Linux; on Windows, run the demo in an installed package (npm run demo there)');
  }
  const { makeSetup } = require('./setup');
  const setup = makeSetup({ say, fail });
  setup.installPackages('linux');
  // Incremental: quick when nothing changed, and an old build gains the show.
  setup.npmCiAndBuild();
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  if (options.build) prepare();

  const env = { ...process.env };
  if (checkout) {
    const binding = require('../lib/binding');
    try {
      // The build's addon, with the simulator the build puts beside it.
      env.LIGHTING_BROADCAST_ADDON = binding.resolve({ buildDir });
    } catch (error) {
      fail(`${error.message}\n(run npm run demo without --no-build)`);
    }
  }
  const showFile = options.monitorArgs.some((arg) => arg === '--simulate' || arg.startsWith('--simulate='));
  const simulate = showFile ? [] : ['--simulate', '--speed', String(options.rate / SHOW_RATE)];
  const monitor = path.join(root, 'bin', 'lighting-broadcast.js');
  const child = spawn(process.execPath, [monitor, 'monitor', ...simulate, ...options.monitorArgs], { env, stdio: 'inherit' });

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
