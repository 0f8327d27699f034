'use strict';
// What the command-line suites (monitor.test.js, bridge-cli.test.js) share:
// the simulator's show as it should arrive, and the command started in a
// child process against a simulator build, with the simulator's call record
// (monitor-record.js) read back out of its standard error.
const { spawn } = require('node:child_process');
const path = require('node:path');

const { addonPath, controlPath, nodeFor, preloadArgs } = require('./harness');

const cliPath = path.join(__dirname, '..', '..', 'bin', 'lighting-broadcast.js');
const recordPath = path.join(__dirname, 'monitor-record.js');
const RECORD_MARK = '@@record ';

// The show's colour wheel: 24 hues 15 degrees apart as COLORREFs
// (0x00BBGGRR), from red through yellow, green, cyan, blue and magenta.
const WHEEL = [
  0x0000ff, 0x0040ff, 0x0080ff, 0x00bfff, 0x00ffff, 0x00ffbf, 0x00ff7f, 0x00ff40,
  0x00ff00, 0x40ff00, 0x80ff00, 0xbfff00, 0xffff00, 0xffbf00, 0xff7f00, 0xff4000,
  0xff0000, 0xff0040, 0xff0080, 0xff00bf, 0xff00ff, 0xbf00ff, 0x7f00ff, 0x4000ff,
];

// What the show reports as its index-th event: a status with the cycle
// number every 25 events, else an effect frame in which each word is four
// wheel steps behind the one before.
function showEvent(index) {
  const cycle = Math.floor(index / 25);
  const step = index % 25;
  if (step === 0) return { type: 'status', value: cycle };
  const frame = cycle * 24 + step - 1;
  const words = [0, 1, 2, 3, 4].map((k) => WHEEL[(((frame - 4 * k) % 24) + 24) % 24]);
  return { type: 'effect', words };
}

// Starts bin/lighting-broadcast.js with `args` against the simulator build
// `library`, the show at `show` events a second (null: no show), `env` over
// the environment; `record`: preload the call record. `unset` names
// variables the child must not inherit; `env` may still set them (and then
// wins over `show` too).
function spawnCli(args, { library, show, env: extraEnv = {}, record, unset = [] }) {
  const { exe, env } = nodeFor(library);
  const childEnv = { ...env, LIGHTING_BROADCAST_ADDON: addonPath, MONITOR_TEST_CONTROL: controlPath, ...extraEnv };
  if (show === null) delete childEnv.BROADCAST_SIMULATOR_SHOW;
  else childEnv.BROADCAST_SIMULATOR_SHOW = String(show);
  if (unset.length > 0) {
    for (const name of unset) delete childEnv[name];
    Object.assign(childEnv, extraEnv);
  }
  const preload = record ? preloadArgs(recordPath) : [];
  return spawn(exe, [...preload, cliPath, ...args], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
}

// A child's standard error without the call record's line, and the record
// (null when the child wrote none).
function splitRecord(stderr) {
  const errLines = stderr.split(/\r?\n/);
  const recordLine = errLines.find((line) => line.startsWith(RECORD_MARK));
  return {
    stderr: errLines.filter((line) => !line.startsWith(RECORD_MARK)).join('\n'),
    record: recordLine ? JSON.parse(recordLine.slice(RECORD_MARK.length)) : null,
  };
}

module.exports = { showEvent, spawnCli, splitRecord };
