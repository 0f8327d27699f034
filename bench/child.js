'use strict';
// One contender in one process (the addon keeps process-wide state), run by
// bench/run.js with LD_LIBRARY_PATH set to the simulator's directory:
//
//   node bench/child.js CONTENDER OPTIONS_JSON
//
// It registers its callback through the contender's relay, then takes one
// command a line on stdin (JSON: { op, ... }) and answers each with one JSON
// line on stdout, so that the parent can pair the contenders' runs round by
// round. An error answers { error } and ends the process.
const path = require('node:path');
const readline = require('node:readline');

const [contender, optionsJson] = process.argv.slice(2);
const options = JSON.parse(optionsJson || '{}');
const benchDir = path.join(options.buildDir, 'bench');
const ctl = require(path.join(benchDir, 'bench_control.node'));

const STATUS = 0;
const EFFECT = 1;
const TIMED = 1;
const SHORT_LIVED = 2;

// Each contender: register(callback) hands the callback to the library
// through its relay; `native` means the simulator calls a C no-op instead.
function makeContender(name) {
  switch (name) {
    case 'ours': {
      const addon = require(options.addonPath);
      return {
        register: (callback) => addon.RegisterEventNotification(callback),
        unregister: () => addon.UnRegisterEventNotification(),
      };
    }
    case 'emitter': {
      // The package's emitter over the same addon: what a user of `events`
      // pays beside the raw callback.
      process.env.LIGHTING_BROADCAST_ADDON = options.addonPath;
      const { events } = require(path.join(options.root, 'lib', 'index.js'));
      let listener = null;
      return {
        register(callback) {
          listener = callback;
          events.on('status', listener);
          events.on('effect', listener);
        },
        unregister() {
          events.off('status', listener);
          events.off('effect', listener);
        },
      };
    }
    case 'bare':
    case 'addon-api': {
      const relay = require(path.join(benchDir, name === 'bare' ? 'bare_relay.node' : 'addon_api_relay.node'));
      return { register: (callback) => relay.register(callback), unregister: () => relay.unregister() };
    }
    case 'floor':
      return { register: () => ctl.registerNoop(), unregister: () => ctl.unregister(), native: true };
    default:
      throw new Error(`unknown contender ${name}`);
  }
}

// The one JavaScript callback of every run: counts, and stamps arrivals when
// asked to.
let received = 0;
let target = 0;
let stamps = null;
let origin = 0n;
let lastAt = 0n;
let last;
function onEvent(event) {
  if (stamps !== null) stamps[received] = Number(process.hrtime.bigint() - origin);
  last = event;
  if (++received === target) lastAt = process.hrtime.bigint();
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls every millisecond; the timer also keeps the event loop alive.
async function waitFor(test, what, timeoutMs = 120000) {
  const started = Date.now();
  while (!test()) {
    if (Date.now() - started > timeoutMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(1);
  }
}

function percentile(sorted, fraction) {
  const rank = Math.max(1, Math.ceil(fraction * sorted.length));
  return sorted[Math.min(sorted.length, rank) - 1];
}

// The last event delivered: from one thread it is the last index; with
// several only its kind can be told.
function checkLast(kind, count, threads) {
  let ok;
  if (kind === STATUS) ok = threads === 1 ? last === count - 1 : typeof last === 'number' && last < count;
  else ok = last && (threads > 1 || last.CL1 === count - 1) && last.CL2 === 0x00ff0000 && last.CL5 === 0xffffffff;
  if (!ok) throw new Error(`last event was ${JSON.stringify(last)} of ${count}`);
}

function memory() {
  if (global.gc) global.gc();
  return { rss: process.memoryUsage().rss, malloc: ctl.mallocStats() };
}

function prepare(kind, count, intervalNs, threads, flags) {
  received = 0;
  target = count;
  last = undefined;
  if (!ctl.prepareRun(kind, count, intervalNs, threads, flags)) throw new Error('prepare failed');
}

// What the library's threads reported, checked, and what the run measured:
// untimed, the mean of all calls from the loops' own times; timed, the
// statistics of every call.
function finish(count, timed) {
  const reported = ctl.join();
  if (reported !== count) throw new Error(`the simulator reported ${reported} of ${count}`);
  return timed ? ctl.durationStats() : { mean: ctl.loopNs() / count, faults: ctl.loopFaults() };
}

// The library reports `count` events from `threads` threads while the
// JavaScript thread is busy until it is done, so that each is only queued;
// then the queue is drained. `probe(stage)` may read memory before the run,
// once all is queued and once all is delivered.
async function queued({ kind, count, threads = 1, timed = false, shortLived = false }, probe = () => undefined) {
  stamps = null;
  prepare(kind, count, 0, threads, (timed ? TIMED : 0) | (shortLived ? SHORT_LIVED : 0));
  const before = probe('before');
  ctl.start();
  while (!ctl.done()) {
    // busy: nothing is delivered meanwhile
  }
  const releasedAt = process.hrtime.bigint();
  const deliveredWhileBusy = received;
  const held = probe('queued');
  if (!relay.native) {
    await waitFor(() => received === count, 'delivery');
    checkLast(kind, count, shortLived ? 2 : threads);
  }
  const result = { ...finish(count, timed), deliveredWhileBusy, before, queued: held };
  result.delivered = probe('delivered');
  if (!relay.native) result.drainRate = count / (Number(lastAt - releasedAt) / 1e9);
  return result;
}

// One event every `intervalNs` with the JavaScript thread idle: each event
// wakes it. The latency from the library's call to the callback.
async function paced({ count, intervalNs }) {
  prepare(STATUS, count, intervalNs, 1, TIMED);
  stamps = relay.native ? null : new Float64Array(count);
  origin = process.hrtime.bigint();
  ctl.start();
  if (!relay.native) {
    await waitFor(() => received === count, 'delivery');
    checkLast(STATUS, count, 1);
  }
  await waitFor(() => ctl.done(), 'the simulator');
  const result = finish(count, true);
  if (stamps) {
    const calls = ctl.callTimes(origin, count);
    const latency = new Float64Array(count);
    for (let i = 0; i < count; ++i) latency[i] = stamps[i] - calls[i];
    latency.sort();
    result.latencyP50 = percentile(latency, 0.5);
    result.latencyP99 = percentile(latency, 0.99);
  }
  stamps = null;
  return result;
}

// Malloc in use (all arenas) less that before, in bytes, sampled as the
// queue stands idle after delivery, at each of `at` (ms after delivery).
async function idleMemory(before, at) {
  const started = Date.now();
  const samples = [];
  for (const ms of at) {
    await sleep(Math.max(0, ms - (Date.now() - started)));
    samples.push({ ms, inUse: ctl.mallocStats().inUse - before.malloc.inUse });
  }
  return samples;
}

// A backlog of `count` events queued with the JavaScript thread busy: what
// each holds, and what stays held after delivery as the queue idles.
async function backlog({ kind = STATUS, count, threads = 1, shortLived = false, idleAt = [] }) {
  const probes = {};
  const result = await queued({ kind, count, threads, shortLived }, (stage) => {
    if (stage === 'before') ctl.mallocTrim();
    probes[stage] = memory();
    return probes[stage];
  });
  const idle = await idleMemory(probes.before, idleAt);
  ctl.mallocTrim();
  probes.trimmed = memory();
  return { count, deliveredWhileBusy: result.deliveredWhileBusy, drainRate: result.drainRate, idle, ...probes };
}

// The host's own share of each delivery (bench_control.cc, hostFloor*).
async function hostFloor({ count }) {
  ctl.hostFloorStart(count);
  let result = null;
  await waitFor(() => (result = ctl.hostFloorResult()) !== null, 'the host floor');
  return result;
}

const ops = {
  queued,
  hostFloor,
  paced,
  backlog,
  sleep: async ({ ms }) => {
    await sleep(ms);
    return {};
  },
};

const relay = makeContender(contender);
relay.register(onEvent);
// Same clock on both sides, or latencies mean nothing; the closest of a few
// reads, since a busy machine may preempt between the two.
let skew = Infinity;
for (let i = 0; i < 20 && Math.abs(skew) > 1e5; ++i) {
  const read = Number(ctl.now() - process.hrtime.bigint());
  if (Math.abs(read) < Math.abs(skew)) skew = read;
}
if (Math.abs(skew) > 1e6) throw new Error(`steady_clock and hrtime differ by ${skew} ns`);

const input = readline.createInterface({ input: process.stdin });
let chain = Promise.resolve();
input.on('line', (line) => {
  chain = chain.then(async () => {
    const command = JSON.parse(line);
    try {
      const result = await ops[command.op](command);
      process.stdout.write(`${JSON.stringify({ result })}\n`);
    } catch (error) {
      process.stdout.write(`${JSON.stringify({ error: `${contender} ${command.op}: ${error && error.stack ? error.stack : error}` })}\n`);
      process.exit(1);
    }
  });
});
input.on('close', () => {
  chain.then(() => {
    relay.unregister();
    process.exit(0);
  });
});
