'use strict';
// The simulator's users' API (lib/simulator.js) in a process of its own, as
// an application would use it: `node simulator-child.js NAME [JSON]` runs the
// scenario named and prints its result as one JSON line. A process each,
// because the library is loaded once per process.
const fs = require('node:fs');
const lib = require('../../lib');
const sim = require('../../lib/simulator');

// Waits for `check()`, polling; fails by name after `ms`.
async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

function listen() {
  const got = [];
  lib.events.on('status', (value) => got.push({ status: value }));
  lib.events.on('effect', (effect, colours) => got.push({ effect: colours, object: effect }));
  return got;
}

function caught(fn) {
  try {
    fn();
    return null;
  } catch (error) {
    return { name: error.name, code: error.code, message: error.message, line: error.line };
  }
}

const scenarios = {
  async api() {
    const setUp = sim.simulate({ results: { Init: 7, UnInit: 0xffffffff } });
    const results = [lib.Init(), lib.Init('{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}')];
    const got = listen();
    sim.fireStatus(2, 0);
    sim.fireStatus(7, 0xffffffff, { thread: 1 });
    sim.fireStatus(2, 2n ** 32n + 5n, { thread: 2 });
    sim.fireStatus(0xffffffff, 2n ** 64n - 1n, { thread: 63 });
    sim.fireEffect([0, 1, 0x7fffffff, 0x80000000, 0xffffffff], { thread: 3 });
    sim.fireEffect({ CL1: 5, CL2: 4, CL3: 3, CL4: 2, CL5: 1 });
    await until('six events', () => got.length === 6);
    lib.events.removeAllListeners();
    sim.setResult('UnRegisterEventNotification', 12);
    results.push(lib.UnRegisterEventNotification(), lib.UnInit());
    const before = { calls: sim.calls(), init: sim.calls('Init'), ids: sim.applicationIds() };
    const again = sim.simulate();
    return {
      setUp, again, results, got, before, calls: sim.calls(), ids: sim.applicationIds(),
      libraryPath: sim.simulatorPath(), status: lib.libraryStatus().path,
    };
  },

  async refusals() {
    const before = caught(() => sim.fireStatus(2, 0));
    const bad = {
      type1: caught(() => sim.simulate() && sim.fireStatus(1, 0)),
      value33: caught(() => sim.fireStatus(2, 2 ** 32)),
      negative: caught(() => sim.fireStatus(2, -1)),
      bigint65: caught(() => sim.fireStatus(2, 2n ** 64n)),
      thread64: caught(() => sim.fireEffect([1, 2, 3, 4, 5], { thread: 64 })),
      fourWords: caught(() => sim.fireEffect([1, 2, 3, 4])),
      word33: caught(() => sim.fireEffect([1, 2, 3, 4, 2 ** 32])),
      fraction: caught(() => sim.fireEffect([1, 2, 3, 4, 0.5])),
      unknownFn: caught(() => sim.setResult('Start', 0)),
      result33: caught(() => sim.setResult('Init', 2 ** 32)),
      speed0: caught(() => sim.play([], { speed: 0 })),
      threads65: caught(() => sim.play([], { threads: 65 })),
      loopText: caught(() => sim.play([], { loop: 'yes' })),
      showNumber: caught(() => sim.play(5)),
    };
    return { before, bad };
  },

  // The library loaded (or tried) before simulate(): a coded error, and the
  // application keeps what it had.
  async loadedFirst() {
    const init = lib.Init();
    const error = caught(() => sim.simulate());
    return { init, error, status: lib.libraryStatus().state };
  },

  // Plays `show`, recording it through the addon at the same time; then
  // plays that recording back and records it again. Both recordings, and a
  // fast playback dealt out to three threads, and a loop.
  async roundTrip({ show, dir }) {
    sim.simulate();
    lib.Init();
    const count = show.length;
    const first = `${dir}/first.jsonl`;
    const second = `${dir}/second.jsonl`;
    const recording = sim.record(first, { count });
    const played = await sim.play(show);
    const recorded = await recording;
    const recording2 = sim.record(second, { count });
    const played2 = await sim.play(first);
    const recorded2 = await recording2;
    const fast = [];
    lib.events.on('status', (value) => fast.push(value));
    lib.events.on('effect', (effect, colours) => fast.push(colours));
    const t0 = performance.now();
    await sim.play(second, { speed: 4, threads: 3 });
    await until('the fast playback', () => fast.length === count);
    const fastMs = performance.now() - t0;
    lib.events.removeAllListeners();
    const looped = [];
    lib.events.on('status', (value) => looped.push(value));
    const loop = sim.play([{ t: 0, status: 1 }, { t: 5, status: 2 }, { t: 10, status: 3 }], { loop: true });
    await until('three turns of the loop', () => looped.length >= 9);
    sim.stop();
    await loop;
    lib.events.removeAllListeners();
    return {
      played, recorded, played2, recorded2, fast, fastMs, looped: looped.slice(0, 9),
      first: fs.readFileSync(first, 'utf8'), second: fs.readFileSync(second, 'utf8'),
    };
  },

  // A recording ends at its duration or when its signal aborts, each with
  // the show's last line; the registration goes with it.
  async recordLimits({ dir }) {
    sim.simulate();
    const timed = await sim.record(`${dir}/timed.jsonl`, { duration: 100 });
    const controller = new AbortController();
    const aborted = sim.record(`${dir}/aborted.jsonl`, { signal: controller.signal });
    sim.fireStatus(2, 1);
    await until('the status', () => sim.calls('RegisterEventNotification') === 2);
    await new Promise((resolve) => setTimeout(resolve, 50));
    controller.abort();
    const result = await aborted;
    return {
      timed, aborted: result, calls: sim.calls(),
      timedText: fs.readFileSync(`${dir}/timed.jsonl`, 'utf8'), abortedText: fs.readFileSync(`${dir}/aborted.jsonl`, 'utf8'),
      bad: [caught(() => sim.record(null)), caught(() => sim.record(`${dir}/x`, { count: 0 }))],
    };
  },

  // Each malformed file is refused whole with its line named; nothing of it
  // reaches the application.
  async malformed({ files }) {
    sim.simulate();
    const got = listen();
    const errors = files.map((file) => caught(() => sim.play(file)));
    sim.fireStatus(2, 0x5eed);
    await until('the marker', () => got.length > 0);
    await new Promise((resolve) => setTimeout(resolve, 100));
    lib.events.removeAllListeners();
    return { errors, got };
  },
};

async function main() {
  const [name, json] = process.argv.slice(2);
  const result = await scenarios[name](json ? JSON.parse(json) : undefined);
  process.stdout.write(`@@${JSON.stringify(result)}\n`);
}

main().catch((error) => {
  process.stdout.write(`@@${JSON.stringify({ failed: String(error?.stack ?? error) })}\n`);
  process.exitCode = 1;
});
