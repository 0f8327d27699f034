'use strict';
// One contender in one process (the addon keeps process-wide state):
//
//   node bench/child.js CONTENDER PHASE OPTIONS_JSON
//
// PHASE "relay" times paced and burst runs of the simulator; "backlog" queues
// a run while the JavaScript thread is busy and reads the memory it holds.
// Prints one JSON line on stdout. Run by bench/run.js with LD_LIBRARY_PATH
// set to the simulator's directory.
const path = require('node:path');

const [contender, phase, optionsJson] = process.argv.slice(2);
const options = JSON.parse(optionsJson || '{}');
const buildDir = options.buildDir;
const benchDir = path.join(buildDir, 'bench');
const ctl = require(path.join(benchDir, 'bench_control.node'));

const STATUS = 0;
const EFFECT = 1;

// Each contender: register(callback) hands the callback to the library
// through its relay; null `register` means the simulator calls a native no-op.
function makeContender(name) {
  switch (name) {
    case 'ours': {
      const addon = require(options.addonPath);
      return {
        register: (callback) => addon.RegisterEventNotification(callback),
        unregister: () => addon.UnRegisterEventNotification(),
      };
    }
    case 'bare':
    case 'addon-api': {
      const relay = require(path.join(benchDir, name === 'bare' ? 'bare_relay.node' : 'addon_api_relay.node'));
      return { register: (callback) => relay.register(callback), unregister: () => relay.unregister() };
    }
    case 'koffi': {
      const koffi = require(options.koffiPath);
      const lib = koffi.load(options.libraryPath);
      const Callback = koffi.proto('void BroadcastEventCallback(uint32_t event_type, uintptr_t parameter)');
      const Effect = koffi.struct('BroadcastEffectRecord', {
        CL1: 'uint32_t', CL2: 'uint32_t', CL3: 'uint32_t', CL4: 'uint32_t', CL5: 'uint32_t',
      });
      const register = lib.func('uint32_t RegisterEventNotification(BroadcastEventCallback *callback)');
      const unregister = lib.func('uint32_t UnRegisterEventNotification(void)');
      let handle = null;
      return {
        register(callback) {
          // The library's event as our addon hands it over: a Number, or the
          // record's colours as an object.
          handle = koffi.register((eventType, parameter) => {
            callback(eventType === 1 ? koffi.decode(parameter, Effect) : parameter >>> 0);
          }, koffi.pointer(Callback));
          return register(handle);
        },
        unregister() {
          const result = unregister();
          koffi.unregister(handle);
          return result;
        },
      };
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

function checkLast(kind, count) {
  const index = count - 1;
  const ok = kind === STATUS ? last === index : last && last.CL1 === index && last.CL2 === 0x00ff0000 && last.CL5 === 0xffffffff;
  if (!ok) throw new Error(`last event was ${JSON.stringify(last)}, expected index ${index}`);
}

// The last event delivered: with several threads only its kind can be told.
function checkLastOf(kind, count, threads) {
  if (threads === 1) return checkLast(kind, count);
  const ok = kind === STATUS ? typeof last === 'number' && last < count : last && last.CL5 === 0xffffffff;
  if (!ok) throw new Error(`last event was ${JSON.stringify(last)}`);
}

// One run of `count` events from `threads` simulator threads; `intervalNs` 0
// means back to back.
async function run(relay, kind, count, intervalNs, stampArrivals, threads = 1) {
  received = 0;
  target = count;
  last = undefined;
  stamps = stampArrivals && !relay.native ? new Float64Array(count) : null;
  if (!ctl.prepare(kind, count, intervalNs, threads)) throw new Error('prepare failed');
  origin = process.hrtime.bigint();
  if (!ctl.start()) throw new Error('start failed');
  if (!relay.native) {
    await waitFor(() => received === count, 'delivery');
    checkLastOf(kind, count, threads);
  }
  await waitFor(() => ctl.done(), 'the simulator');
  const reported = ctl.join();
  if (reported !== count) throw new Error(`the simulator reported ${reported} of ${count}`);
  const [p50, p99] = ctl.percentiles([0.5, 0.99]);
  const result = { count, p50, p99, mean: ctl.durationMean(0.99) };
  if (!relay.native) {
    const calls = ctl.callTimes(origin, stamps ? count : 1);
    result.rate = count / ((Number(lastAt - origin) - calls[0]) / 1e9);
    if (stamps) {
      const latency = new Float64Array(count);
      for (let i = 0; i < count; ++i) latency[i] = stamps[i] - calls[i];
      latency.sort();
      result.latencyP50 = percentile(latency, 0.5);
      result.latencyP99 = percentile(latency, 0.99);
    }
  }
  stamps = null;
  return result;
}

function memory() {
  if (global.gc) global.gc();
  return { rss: process.memoryUsage().rss, malloc: ctl.mallocStats() };
}

// A run while the JavaScript thread is busy until the library has reported
// everything: each event is only queued, and the queue is drained afterwards.
// `probe(stage)` reads memory before the run, once all is queued and once
// all is delivered.
async function runQueued(relay, kind, count, probe = () => undefined, threads = 1) {
  received = 0;
  target = count;
  last = undefined;
  stamps = null;
  if (!ctl.prepare(kind, count, 0, threads)) throw new Error('prepare failed');
  const before = probe('before');
  ctl.start();
  while (!ctl.done()) {
    // busy: nothing is delivered meanwhile
  }
  const releasedAt = process.hrtime.bigint();
  const deliveredWhileBusy = received;
  const queued = probe('queued');
  if (!relay.native) {
    await waitFor(() => received === count, 'delivery');
    checkLastOf(kind, count, threads);
  }
  const reported = ctl.join();
  if (reported !== count) throw new Error(`the simulator reported ${reported} of ${count}`);
  // Before the statistics: sorting takes memory of its own.
  const delivered = probe('delivered');
  const [p50, p99] = ctl.percentiles([0.5, 0.99]);
  const result = { count, p50, p99, mean: ctl.durationMean(0.99), deliveredWhileBusy, before, queued, delivered };
  if (!relay.native) result.drainRate = count / (Number(lastAt - releasedAt) / 1e9);
  return result;
}

async function relayPhase(relay) {
  const n = options.counts;
  // Same clock on both sides, or latencies mean nothing.
  const skew = Number(ctl.now() - process.hrtime.bigint());
  if (Math.abs(skew) > 1e6) throw new Error(`steady_clock and hrtime differ by ${skew} ns`);
  // Warm-up: code paths compiled, arrays and queues grown.
  await run(relay, STATUS, n.warmup, 0, false);
  await run(relay, EFFECT, Math.min(n.warmup, n.effect), 0, false);
  await run(relay, STATUS, Math.min(n.warmup, n.paced), options.pacedIntervalNs, true);
  const result = {
    paced: await run(relay, STATUS, n.paced, options.pacedIntervalNs, true),
    status: await run(relay, STATUS, n.status, 0, false),
    effect: await run(relay, EFFECT, n.effect, 0, false),
  };
  // Several library threads at once: what contention costs each of them.
  for (const threads of options.contendingThreads) {
    await run(relay, STATUS, Math.min(n.warmup, n.status), 0, false, threads);
    result[`status${threads}`] = await run(relay, STATUS, n.status, 0, false, threads);
    result[`effect${threads}`] = await run(relay, EFFECT, n.effect, 0, false, threads);
  }
  // koffi holds the library's thread until the JavaScript thread has run the
  // callback: with that thread busy it would never return.
  if (!options.blocksLibraryThread) {
    result.queuedStatus = await runQueued(relay, STATUS, n.queued);
    result.queuedEffect = await runQueued(relay, EFFECT, n.queued);
    for (const threads of options.contendingThreads) {
      result[`queuedStatus${threads}`] = await runQueued(relay, STATUS, n.queued, undefined, threads);
      result[`queuedEffect${threads}`] = await runQueued(relay, EFFECT, n.queued, undefined, threads);
    }
  }
  return result;
}

async function backlogPhase(relay) {
  const count = options.counts.backlog;
  await run(relay, STATUS, options.counts.warmup, 0, false);
  const probes = {};
  const result = await runQueued(relay, STATUS, count, (stage) => {
    if (stage === 'before') ctl.mallocTrim();
    probes[stage] = memory();
    if (stage === 'delivered') {
      ctl.mallocTrim();
      probes.trimmed = memory();
    }
    return probes[stage];
  });
  return { count, deliveredWhileBusy: result.deliveredWhileBusy, ...probes };
}

(async () => {
  const relay = makeContender(contender);
  relay.register(onEvent);
  const result = phase === 'backlog' ? await backlogPhase(relay) : await relayPhase(relay);
  relay.unregister();
  process.stdout.write(`${JSON.stringify({ contender, phase, result })}\n`);
})().catch((error) => {
  process.stderr.write(`${contender} ${phase}: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
