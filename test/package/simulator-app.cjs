'use strict';
// An application's script, run in a folder where the packed package was
// installed: lighting-broadcast/simulator as a user has it.
//   node simulator-app.cjs api | record FILE | play FILE
// prints one '@@' line of JSON.
const path = require('node:path');
const sim = require('lighting-broadcast/simulator');

const setUp = sim.simulate({ results: { Init: 3 } });
const lb = require('lighting-broadcast');

function listen() {
  const got = [];
  lb.events.on('status', (value) => got.push(value));
  lb.events.on('effect', (effect, colours) => got.push(colours));
  return got;
}

async function until(what, check) {
  const end = Date.now() + 30000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Two library threads, 32-bit edge values.
const SHOW = [
  { t: 0, thread: 0, status: 0 },
  { t: 10, thread: 1, effect: [0, 1, 0x7fffffff, 0x80000000, 0xffffffff] },
  { t: 20, thread: 0, status: 0xffffffff },
  { t: 30, thread: 1, effect: [0xff, 0xff00, 0xff0000, 0x1000000, 0xfffffffe] },
  { t: 40, thread: 0, status: 12345 },
  { t: 50, thread: 1, status: 0x80000000 },
];

const modes = {
  async api() {
    const init = lb.Init();
    const got = listen();
    sim.fireEffect([1, 2, 3, 4, 0xffffffff], { thread: 5 });
    sim.fireStatus(2, 7, { thread: 63 });
    await until('two events', () => got.length === 2);
    lb.events.removeAllListeners();
    return {
      init, got, ids: sim.applicationIds(), calls: sim.calls(),
      simulator: path.relative(process.cwd(), setUp.path).split(path.sep).join('/'),
    };
  },
  async record(file) {
    lb.Init();
    const recording = sim.record(file, { count: SHOW.length });
    await sim.play(SHOW);
    return { recorded: (await recording).events };
  },
  async play(file) {
    const got = listen();
    const { reported } = await sim.play(file);
    await until('the show', () => got.length === reported);
    lb.events.removeAllListeners();
    return { reported, got };
  },
};

modes[process.argv[2]](process.argv[3]).then(
  (result) => process.stdout.write(`@@${JSON.stringify(result)}\n`),
  (error) => {
    process.stdout.write(`@@${JSON.stringify({ failed: String(error?.stack ?? error) })}\n`);
    process.exitCode = 1;
  },
);
