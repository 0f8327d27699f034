#!/usr/bin/env node
'use strict';
// `npm run demo [-- options]`: the live monitor against the simulator's show.
// On a fresh Debian 12 it first does the set-up of scripts/setup.js (the
// build's Debian packages, `npm ci` when needed, `npm run build`);
// then runs `lighting-broadcast monitor` with the simulator's folder on
// LD_LIBRARY_PATH and the show switched on, until Ctrl-C.
//
//   --rate <n>     the show's events a second (default 30)
//   --no-build     skip the installs and the build
//   anything else goes to the monitor: --duration <s>, --count <n>, --json,
//   --rgb, --tty (see `lighting-broadcast --help`)
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { makeSetup } = require('./setup');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const simulatorDir = path.join(buildDir, 'simulator', 'full');
const DEFAULT_RATE = 30;

function say(text) {
  process.stderr.write(`[demo] ${text}\n`);
}

function fail(text) {
  say(text);
  process.exit(1);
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

function prepare() {
  if (process.platform !== 'linux') {
    fail('the demo runs on Linux, where the simulator is built; on Windows, run lighting-broadcast monitor with the vendor library installed');
  }
  const setup = makeSetup({ say, fail });
  setup.installPackages('linux');
  // Incremental: quick when nothing changed, and an old build gains the show.
  setup.npmCiAndBuild();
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
