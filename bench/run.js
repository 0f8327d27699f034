#!/usr/bin/env node
'use strict';
// `npm run bench`: builds build-bench/ (Release, benchmarks on, tests off),
// runs every contender in a child process of its own (bench/child.js), pairs
// their runs (each figure is taken from every contender in turn, in a
// rotating order, before the next figure), prints one table and, for a full
// run, writes it with the machine and the command to docs/benchmarks.md.
//
// BENCH_ROUNDS=n sets the rounds (default 5); BENCH_QUICK=1 runs small counts
// to try the machinery out (its figures mean little, and docs/ is left
// alone); BENCH_ONLY=ours,emitter runs only those contenders (with the bare
// relay, which every ratio needs; docs/ is left alone).
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const binding = require('../lib/binding');
const { renderDocs } = require('./docs');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build-bench');
const rounds = Math.max(1, Number(process.env.BENCH_ROUNDS) || 5);
const quick = process.env.BENCH_QUICK === '1';
const started = Date.now();

const counts = quick
  ? { warmup: 2000, burst: 20000, paced: 1000, backlog: 100000, shortLived: 1000 }
  : { warmup: 2000, burst: 200000, paced: 10000, backlog: 1000000, shortLived: 10000 };
const EVENTS_PER_SHORT_THREAD = 3;
const pacedIntervalNs = 50000;
const threadCounts = [1, 4, 8];
const KINDS = [['status', 0], ['effect', 1]];
// After the first burst's drain, the queue idles this long before the next.
const repeatIdleMs = 200;
// Samples of the memory left in use as the queue idles after a backlog.
const idleAt = quick ? [0, 500] : [0, 1000, 2000, 3000, 5000, 8000];
const memoryRounds = Math.min(rounds, 3);
const exportRounds = 15;

const CONTENDERS = [
  { id: 'ours', title: 'ours (raw callback)' },
  { id: 'emitter', title: 'ours (events emitter)' },
  { id: 'bare', title: 'bare N-API relay =1' },
  { id: 'addon-api', title: 'node-addon-api' },
  { id: 'floor', title: 'C no-op' },
];
const BASE = 'bare';
const only = process.env.BENCH_ONLY ? new Set([BASE, ...process.env.BENCH_ONLY.split(',')]) : null;
if (only) for (let i = CONTENDERS.length - 1; i >= 0; --i) if (!only.has(CONTENDERS[i].id)) CONTENDERS.splice(i, 1);
const has = (id) => CONTENDERS.some((c) => c.id === id);

function log(line) {
  process.stderr.write(`${line}\n`);
}

// --- build ---------------------------------------------------------------

function runOrDie(title, command, args) {
  const result = spawnSync(command, args, { cwd: root, encoding: 'utf8' });
  if (result.status !== 0) {
    log(`${title} failed:\n${result.stdout || ''}${result.stderr || ''}${result.error || ''}`);
    process.exit(1);
  }
}

function build() {
  const hasNinja = spawnSync('sh', ['-c', 'command -v ninja'], { stdio: 'ignore' }).status === 0;
  log(`building ${path.relative(root, buildDir)}/ (Release, benchmarks on)...`);
  runOrDie('configure', 'cmake', [
    '-S', root, '-B', buildDir, ...(hasNinja ? ['-G', 'Ninja'] : []),
    '-DCMAKE_BUILD_TYPE=Release', '-DBROADCAST_BUILD_TESTS=OFF', '-DBROADCAST_BUILD_BENCH=ON',
  ]);
  runOrDie('build', 'cmake', ['--build', buildDir, '--target', 'bench_all', '--parallel', String(os.availableParallelism())]);
}

// --- child processes -----------------------------------------------------

const childOptions = () => ({ root, buildDir, addonPath: binding.resolve({ buildDir }) });

// A contender's process: send(command) answers with its result, or throws.
function startChild(contender) {
  const args = ['--expose-gc', path.join(__dirname, 'child.js'), contender, JSON.stringify(childOptions())];
  const env = { ...process.env, LD_LIBRARY_PATH: path.join(buildDir, 'simulator', 'full') };
  const child = spawn(process.execPath, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const waiting = [];
  let ended = null;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return; // a line of the addon's own, not an answer
    }
    const next = waiting.shift();
    if (next) next(message);
  });
  child.on('close', (status, signal) => {
    ended = `${contender} ended (${status} ${signal || ''}) ${stderr.trim().split('\n').slice(-3).join(' | ')}`.slice(0, 400);
    for (const next of waiting.splice(0)) next({ error: ended });
  });
  return {
    send(command, timeoutMs = 180000) {
      if (ended) return Promise.reject(new Error(ended));
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          child.kill('SIGKILL');
          reject(new Error(`${contender} ${command.op}: no answer in ${timeoutMs} ms`));
        }, timeoutMs);
        waiting.push((message) => {
          clearTimeout(timer);
          if (message.error) reject(new Error(message.error));
          else resolve(message.result);
        });
        child.stdin.write(`${JSON.stringify(command)}\n`);
      });
    },
    close() {
      return new Promise((resolve) => {
        if (ended) return resolve();
        child.once('close', resolve);
        child.stdin.end();
      });
    },
  };
}

// Every contender of `ids` in a fresh process; `steps` (command lists) run
// paired: each step from every contender in turn, the order rotated by
// `turn`, before the next step. Results: per contender, per step.
const errors = {};
async function paired(ids, steps, turn) {
  const live = ids.filter((id) => !errors[id]);
  const children = Object.fromEntries(live.map((id) => [id, startChild(id)]));
  const results = Object.fromEntries(live.map((id) => [id, []]));
  try {
    for (const step of steps) {
      const order = live.map((_, i) => live[(i + turn) % live.length]);
      for (const id of order) {
        if (!children[id]) continue;
        try {
          let result;
          for (const command of step.commands || [step]) result = await children[id].send(command);
          results[id].push(result);
        } catch (error) {
          errors[id] = String(error.message || error);
          log(`failed: ${errors[id]}`);
          children[id].close();
          delete children[id];
          results[id].push(undefined);
        }
      }
    }
  } finally {
    await Promise.all(Object.values(children).map((child) => child.close()));
  }
  return results;
}

function runNative(libraryDir, timeInit) {
  const env = { ...process.env, LD_LIBRARY_PATH: libraryDir };
  if (timeInit) env.BENCH_TIME_INIT = '1';
  const program = path.join(buildDir, 'bench', 'native_exports_bench');
  const calls = quick ? '200000' : '2000000';
  const result = spawnSync(program, [childOptions().addonPath, String(exportRounds), calls], { env, encoding: 'utf8' });
  if (result.status !== 0) return { error: (result.stderr || String(result.error)).trim() };
  return JSON.parse(result.stdout);
}

const bridgeRun = quick ? { rate: 100000, seconds: 0.5 } : { rate: 100000, seconds: 2 };
// The same with a 1,360-pixel strip on Art-Net and the page with 100 viewers.
const stripRun = { ...bridgeRun, seconds: quick ? 1 : 4, strip: 'sacn', viewers: 100 };
const bothRun = { ...stripRun, strip: 'both' };
const baseRun = { ...bridgeRun, seconds: stripRun.seconds };
function runBridgeChild(run = bridgeRun) {
  const result = spawnSync(process.execPath, ['--expose-gc', path.join(__dirname, 'bridge.js'), JSON.stringify(run)],
    { cwd: root, encoding: 'utf8', timeout: 60000 });
  const line = (result.stdout || '').trim().split('\n').pop();
  if (result.status !== 0 || !line) return { error: (result.stderr || String(result.error)).trim().slice(0, 300) };
  return JSON.parse(line).result;
}

// --- measuring -----------------------------------------------------------

// samples[figure][contender] = [one value per round]
const samples = {};
function record(figure, id, value) {
  if (value === undefined || Number.isNaN(value)) return;
  ((samples[figure] ||= {})[id] ||= []).push(value);
}

async function measure() {
  const relays = CONTENDERS.map((c) => c.id);
  const delivering = relays.filter((id) => id !== 'floor');
  for (let round = 0; round < rounds; ++round) {
    for (const threads of threadCounts) {
      for (const [name, kind] of KINDS) {
        log(`round ${round + 1}/${rounds}: ${threads} thread${threads > 1 ? 's' : ''}, ${name}`);
        const burst = (timed) => ({ op: 'queued', kind, count: counts.burst, threads, timed });
        const [first, repeated, timed] = ['first', 'repeated', 'timed'];
        const results = await paired(relays, [
          // A registration's first events, then its first burst.
          { commands: [{ op: 'queued', kind, count: counts.warmup, threads }, burst(false)] },
          { commands: [{ op: 'sleep', ms: repeatIdleMs }, burst(false)] },
          { commands: [{ op: 'sleep', ms: repeatIdleMs }, burst(true)] },
        ], round + threads + kind);
        for (const id of relays) {
          const [a, b, c] = results[id] || [];
          const key = `${name}/${threads}`;
          if (a) record(`lib/${key}/${first}`, id, a.mean);
          if (b) record(`lib/${key}/${repeated}`, id, b.mean);
          if (c) for (const stat of ['mean', 'p50', 'p99', 'p999']) record(`lib/${key}/${timed}/${stat}`, id, c[stat]);
          if (delivering.includes(id)) {
            if (a) record(`drain/${key}/${first}`, id, a.drainRate);
            if (b) record(`drain/${key}/${repeated}`, id, b.drainRate);
          }
        }
      }
    }
  }
  // Latency, each event waking the idle JavaScript thread.
  for (let round = 0; round < Math.min(rounds, 3); ++round) {
    log(`paced ${round + 1}`);
    const results = await paired(delivering.filter((id) => id === 'ours' || id === BASE), [
      { commands: [{ op: 'paced', count: 1000, intervalNs: pacedIntervalNs }, { op: 'paced', count: counts.paced, intervalNs: pacedIntervalNs }] },
    ], round);
    for (const [id, [r]] of Object.entries(results)) {
      if (!r) continue;
      record('paced/p50', id, r.latencyP50 / 1000);
      record('paced/p99', id, r.latencyP99 / 1000);
    }
  }
  // What the host itself costs per delivery, in the floor's process (no
  // registration of ours or the bare relay's in the way).
  for (let round = 0; round < Math.min(rounds, 3); ++round) {
    log(`host floor ${round + 1}`);
    const results = await paired(['floor'], [
      { commands: [{ op: 'hostFloor', count: 20000 }, { op: 'hostFloor', count: counts.burst }] },
    ], 0);
    const [r] = results.floor || [];
    if (r) {
      record('host/callNs', 'floor', r.callNs);
      record('host/dispatchNs', 'floor', r.dispatchNs);
    }
  }
  // Memory: a backlog of statuses, and what idling after it gives back; and
  // many short-lived threads of a few events each.
  const memoryIds = delivering.filter((id) => id === 'ours' || id === BASE);
  for (let round = 0; round < memoryRounds; ++round) {
    log(`memory ${round + 1}/${memoryRounds}`);
    const results = await paired(memoryIds, [
      { commands: [{ op: 'queued', kind: 0, count: counts.warmup }, { op: 'backlog', count: counts.backlog, idleAt }] },
      { op: 'backlog', count: counts.shortLived * EVENTS_PER_SHORT_THREAD, threads: counts.shortLived, shortLived: true, idleAt: [0] },
    ], round);
    for (const [id, [big, short]] of Object.entries(results)) {
      if (big) {
        record('mem/perStatus', id, (big.queued.malloc.inUse - big.before.malloc.inUse) / big.count);
        record('mem/rssPerStatus', id, (big.queued.rss - big.before.rss) / big.count);
        for (const { ms, inUse } of big.idle) record(`mem/idle/${ms}`, id, inUse / 2 ** 20);
        record('mem/trimmedRss', id, (big.trimmed.rss - big.before.rss) / 2 ** 20);
      }
      if (short) {
        record('mem/shortPeak', id, (short.queued.malloc.inUse - short.before.malloc.inUse) / 2 ** 20);
        record('mem/shortRss', id, (short.queued.rss - short.before.rss) / 2 ** 20);
        record('mem/shortAfter', id, short.idle[0].inUse / 2 ** 20);
      }
    }
  }
  log('native exports...');
  const exportsSim = runNative(path.join(buildDir, 'simulator', 'full'), false);
  const exportsStub = runNative(path.join(buildDir, 'bench', 'stub'), true);
  const bridge = [];
  const strip = [];
  for (let round = 0; round < Math.min(rounds, 3); ++round) {
    log(`bridge ${round + 1}`);
    const result = runBridgeChild();
    if (result.error) errors.bridge = result.error;
    else bridge.push(result);
    // A strip run and a run without it of the same length, side by side.
    const withStrip = runBridgeChild(stripRun);
    const without = runBridgeChild(baseRun);
    const both = runBridgeChild(bothRun);
    if (withStrip.error || without.error || both.error) errors.strip = withStrip.error || without.error || both.error;
    else strip.push({ withStrip, without, both });
  }
  return { exportsSim, exportsStub, bridge, strip };
}

// --- statistics and formatting -------------------------------------------

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const formats = {
  ns: (v) => (v >= 10000 ? `${(v / 1000).toFixed(1)}µ` : v >= 100 ? v.toFixed(0) : v.toFixed(1)),
  us: (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(1)),
  rate: (v) => (v >= 1e6 ? `${(v / 1e6).toFixed(2)}M` : `${(v / 1e3).toFixed(0)}k`),
  num: (v) => v.toFixed(1),
};

// The ratio to the base of each round, paired: the median of those.
function pairedRatio(values, base) {
  const n = Math.min(values.length, base.length);
  const ratios = [];
  for (let i = 0; i < n; ++i) if (base[i]) ratios.push(values[i] / base[i]);
  return ratios.length ? median(ratios) : undefined;
}

// "median [min-max] ratio"; the ratio to `baseId`'s value of the same round.
function cell(figure, id, unit, baseId = BASE) {
  const values = samples[figure] && samples[figure][id];
  if (!values || values.length === 0) return errors[id] ? 'failed' : '—';
  const f = formats[unit];
  let text = f(median(values));
  if (values.length > 1) text += ` [${f(Math.min(...values))}-${f(Math.max(...values))}]`;
  const base = samples[figure][baseId];
  if (id !== baseId && base && base.length) {
    const ratio = pairedRatio(values, base);
    if (ratio !== undefined) text += ` ${ratio.toFixed(ratio < 0.1 ? 3 : 2)}x`;
  }
  return text;
}

function ratioOf(figure, id, baseId = BASE) {
  const values = samples[figure] && samples[figure][id];
  const base = samples[figure] && samples[figure][baseId];
  return values && base ? pairedRatio(values, base) : undefined;
}

function medianOf(figure, id) {
  const values = samples[figure] && samples[figure][id];
  return values && values.length ? median(values) : undefined;
}

function tables(extra) {
  const ids = CONTENDERS.map((c) => c.id);
  const out = [];
  const table = (title, rows, columns = ids) => out.push({ title, columns, rows });
  const row = (label, figure, unit, notes = {}, baseId) =>
    [label, ...ids.map((id) => notes[id] || cell(figure, id, unit, baseId))];
  const noJs = { floor: '' };

  // Goals: the figure, the goal, what it is.
  const goals = [];
  const goal = (label, value, text, met) => goals.push([label, text, value === undefined ? '—' : value, met === undefined ? '—' : met ? 'met' : 'missed']);
  const x = (v) => (v === undefined ? undefined : `${v.toFixed(v < 0.1 ? 3 : 2)}x`);
  for (const [threads, limit] of [[1, 0.2], [4, 0.07], [8, 0.04]]) {
    for (const [name] of KINDS) {
      for (const burst of ['first', 'repeated']) {
        const r = ratioOf(`lib/${name}/${threads}/${burst}`, 'ours');
        goal(`library thread, ${threads} thread${threads > 1 ? 's' : ''}, ${name}, ${burst} burst`, x(r), `<= ${limit}x`, r === undefined ? undefined : r <= limit);
      }
    }
  }
  for (const [name, limit] of [['effect', 7], ['status', 1]]) {
    for (const burst of ['first', 'repeated']) {
      const r = ratioOf(`drain/${name}/1/${burst}`, 'ours');
      goal(`drain, ${name}, ${burst} burst`, x(r), `>= ${limit}x`, r === undefined ? undefined : r >= limit);
    }
  }
  for (const [name] of KINDS) {
    const r = ratioOf(`drain/${name}/1/repeated`, 'ours', 'emitter');
    goal(`emitter's drain, ${name}: raw callback's / emitter's`, x(r), '<= 1.5x', r === undefined ? undefined : r <= 1.5);
  }
  const perStatus = medianOf('mem/perStatus', 'ours');
  goal('malloc per queued status (1M backlog)', perStatus === undefined ? undefined : `${perStatus.toFixed(1)} B`, '<= 20 B', perStatus === undefined ? undefined : perStatus <= 20);
  const shortPeak = medianOf('mem/shortPeak', 'ours');
  goal(`${counts.shortLived} short-lived threads x ${EVENTS_PER_SHORT_THREAD} events, JS busy: peak malloc`, shortPeak === undefined ? undefined : `${shortPeak.toFixed(1)} MiB`, '<= 20 MiB', shortPeak === undefined ? undefined : shortPeak <= 20);
  out.push({ title: 'Goals (ours against the bare relay, paired; median of the rounds\' ratios)', columns: null, header: ['figure', 'goal', 'measured', ''], rows: goals });

  const lib = [];
  for (const threads of threadCounts) {
    for (const [name] of KINDS) {
      const at = `${name}, ${threads} thread${threads > 1 ? 's' : ''}`;
      lib.push(row(`${at}: first burst, mean of all calls`, `lib/${name}/${threads}/first`, 'ns'));
      lib.push(row(`${at}: repeated burst, mean of all calls`, `lib/${name}/${threads}/repeated`, 'ns'));
      for (const [stat, title] of [['mean', 'mean'], ['p50', 'p50'], ['p99', 'p99'], ['p999', 'p99.9']]) {
        lib.push(row(`${at}: each call timed, ${title}`, `lib/${name}/${threads}/timed/${stat}`, 'ns'));
      }
    }
  }
  table(`1. Library thread, ns per event, ${counts.burst / 1000}k events while the JS thread is busy (each event only queued)`, lib);

  const drain = [];
  for (const threads of threadCounts) {
    for (const [name] of KINDS) {
      for (const burst of ['first', 'repeated']) {
        drain.push(row(`${name}, ${threads} thread${threads > 1 ? 's' : ''}, ${burst} burst`, `drain/${name}/${threads}/${burst}`, 'rate', noJs));
      }
    }
  }
  for (const [name] of KINDS) {
    drain.push(row(`${name}, 1 thread, repeated: to the raw callback's`, `drain/${name}/1/repeated`, 'rate', { ...noJs, bare: '', 'addon-api': '', ours: '=1' }, 'ours'));
  }
  const hostRow = (label, figure) => [label, ...ids.map((id) => (id === 'floor' ? cell(figure, 'floor', 'ns') : ''))];
  drain.push(hostRow('the host alone: ns per unit it runs (empty call_js; its scopes around each)', 'host/dispatchNs'));
  drain.push(hostRow('the host alone: ns per napi_call_threadsafe_function on the JS thread', 'host/callNs'));
  drain.push(row(`latency library call -> callback, one per ${pacedIntervalNs / 1000} µs, p50 µs`, 'paced/p50', 'us'));
  drain.push(row('  the same, p99 µs', 'paced/p99', 'us'));
  table(`2. Delivery: events per second draining the ${counts.burst / 1000}k queued in 1., first call after the JS thread is free to the last callback`, drain);

  const mem = [];
  const memRow = (label, figure, unit) => [label, ...['ours', BASE].map((id) => cell(figure, id, unit))];
  mem.push(memRow(`malloc in use per queued status, bytes (${counts.backlog / 1e6}M backlog)`, 'mem/perStatus', 'num'));
  mem.push(memRow('RSS per queued status, bytes', 'mem/rssPerStatus', 'num'));
  for (const ms of idleAt) mem.push(memRow(`malloc in use - before, ${ms / 1000} s after delivery, MiB`, `mem/idle/${ms}`, 'num'));
  mem.push(memRow('RSS - before after malloc_trim(0), MiB', 'mem/trimmedRss', 'num'));
  mem.push(memRow(`${counts.shortLived} short-lived threads x ${EVENTS_PER_SHORT_THREAD} events, JS busy: malloc in use at the peak, MiB`, 'mem/shortPeak', 'num'));
  mem.push(memRow('  the same, RSS at the peak - before, MiB', 'mem/shortRss', 'num'));
  mem.push(memRow('  the same, malloc in use after delivery, MiB', 'mem/shortAfter', 'num'));
  out.push({ title: '3. Memory', columns: ['ours', BASE], rows: mem });

  const { exportsSim, exportsStub, bridge, strip } = extra;
  const exp = [];
  const exportRow = (label, data, fn) => {
    const entry = data && !data.error ? data[fn] : null;
    if (!entry) return exp.push([label, 'failed', 'failed']);
    const extraNs = median(entry.addon.map((v, i) => v - entry.direct[i]));
    return exp.push([label, `${formats.ns(median(entry.addon))} (+${extraNs.toFixed(1)})`, formats.ns(median(entry.direct))]);
  };
  exportRow('UnRegisterEventNotification, simulator', exportsSim, 'UnRegisterEventNotification');
  exportRow('UnRegisterEventNotification, stub library', exportsStub, 'UnRegisterEventNotification');
  exportRow('Init (GUID by value), stub library', exportsStub, 'Init');
  out.push({ title: `4. Native exports, ns per call after the first (${exportRounds} blocks)`, header: ['', 'through the addon (+extra)', 'direct dlsym'], rows: exp });

  const br = [];
  const bridgeRow = (label, unit, pick) => br.push([label, bridge.length ? formats[unit](median(bridge.map(pick))) : 'failed']);
  bridgeRow('events/s taken in', 'rate', (r) => r.keptUp);
  bridgeRow('JS thread ns per event (building the event, emit, the bridge)', 'ns', (r) => r.nsPerEvent);
  bridgeRow('the bridge\'s own ns per event (its listener, new colours each time)', 'ns', (r) => r.ownNs);
  bridgeRow('JS thread busy with events, % of the time', 'num', (r) => r.busyShare * 100);
  bridgeRow('sACN frames/s received', 'num', (r) => r.framesPerSecond);
  bridgeRow('heap after - before (after GC), MiB', 'num', (r) => r.heapGrowthMb);
  bridgeRow('event-loop delay p99, ms', 'num', (r) => r.loopDelayP99Ms);
  br.push([`With a 1,360-pixel strip (8 sACN universes at 40 fps, brightness and gamma) and the page with 100 viewers, ${stripRun.seconds} s runs; the far ends in a process of their own`, '']);
  const stripRow = (label, unit, pick) => br.push([label, strip.length && !errors.strip ? formats[unit](median(strip.map(pick))) : 'failed']);
  stripRow('  JS thread on all but the events, % of one core: with them', 'num', (r) => r.withStrip.outsideShare * 100);
  stripRow('  ... the same without them (sACN alone)', 'num', (r) => r.without.outsideShare * 100);
  stripRow('  the strip and the page cost, % of one core (goal: at most 5)', 'num',
    (r) => (r.withStrip.outsideShare - r.without.outsideShare) * 100);
  stripRow('  events/s taken in, with them', 'rate', (r) => r.withStrip.keptUp);
  stripRow('  frames/s received (8 packets each)', 'num', (r) => r.withStrip.framesPerSecond);
  stripRow('  the same strip on sACN and Art-Net at once, and the page: cost, % of one core', 'num',
    (r) => (r.both.outsideShare - r.without.outsideShare) * 100);
  stripRow('  page pushes/s per viewer received', 'num', (r) => r.withStrip.pushesPerViewerPerSecond);
  stripRow('  heap after - before (after GC), MiB', 'num', (r) => r.withStrip.heapGrowthMb);
  out.push({ title: `5. Bridge (packages/bridge), ${bridgeRun.rate / 1000}k effect events/s offered for ${bridgeRun.seconds} s from a JS emitter, sACN at 40 fps to 127.0.0.1`, header: ['', 'median'], rows: br });
  return out.map((t) => ({ ...t, header: t.header || ['', ...(t.columns || ids).map((id) => CONTENDERS.find((c) => c.id === id).title)] }));
}

function machine() {
  const cpu = ((os.cpus()[0] || {}).model || 'unknown CPU').trim();
  const commit = spawnSync('git', ['-C', root, 'rev-parse', '--short', 'HEAD'], { encoding: 'utf8' }).stdout.trim();
  const dirty = spawnSync('git', ['-C', root, 'status', '--porcelain', '--untracked-files=no', '--', 'src', 'lib', 'bench', 'simulator'], { encoding: 'utf8' }).stdout.trim();
  return {
    cpu,
    cores: os.availableParallelism(),
    memory: `${(os.totalmem() / 2 ** 30).toFixed(0)} GiB`,
    kernel: `${os.type()} ${os.release()}`,
    node: process.version,
    load: os.loadavg().map((v) => v.toFixed(1)).join(' '),
    commit: `${commit || 'unknown'}${dirty ? ' with local changes' : ''}`,
    date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
    command: `${process.env.BENCH_ROUNDS ? `BENCH_ROUNDS=${process.env.BENCH_ROUNDS} ` : ''}npm run bench`,
  };
}

function plain(sections, info) {
  const lines = [`broadcast-events benchmarks: ${info.command}, ${info.date}, ${info.commit}`,
    `${info.cores} cores (${info.cpu}), ${info.memory}, ${info.kernel}, node ${info.node}, load before ${info.load}; ${rounds} rounds (memory ${memoryRounds})`,
    'cells: median over rounds [min-max of the rounds] and the median of the rounds\' ratios to the bare relay (paired)', ''];
  for (const { title, header, rows } of sections) {
    const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
    const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join(' | ');
    lines.push(title, line(header), '-'.repeat(widths.reduce((a, b) => a + b + 3, -3)));
    for (const r of rows) lines.push(line(r));
    lines.push('');
  }
  for (const [id, error] of Object.entries(errors)) lines.push(`failed: ${id}: ${error}`);
  lines.push(`finished in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  return `${lines.join('\n')}\n`;
}

async function main() {
  build();
  const info = machine();
  const extra = await measure();
  const sections = tables(extra);
  process.stdout.write(plain(sections, info));
  if (!quick && !only) {
    const file = path.join(root, 'docs', 'benchmarks.md');
    fs.writeFileSync(file, renderDocs(sections, info, { rounds, memoryRounds, counts, errors, seconds: (Date.now() - started) / 1000 }));
    log(`wrote ${path.relative(root, file)}`);
  }
}

main().catch((error) => {
  log(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
