#!/usr/bin/env node
'use strict';
// `npm run bench`: builds build-bench/ (Release, benchmarks on, tests off),
// runs every contender in child processes of its own, round by round, and
// prints one table: the median over the rounds, [min-max] of the rounds, and
// the ratio to the bare Node-API relay.
//
// BENCH_ROUNDS=n sets the rounds (default 5); BENCH_QUICK=1 runs small counts
// to try the machinery out (its figures mean little); BENCH_ONLY=ours,bare
// runs only the contenders named (the base is always run).
const { spawnSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const binding = require('../lib/binding');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build-bench');
const rounds = Math.max(1, Number(process.env.BENCH_ROUNDS) || 5);
const quick = process.env.BENCH_QUICK === '1';
const started = Date.now();

const counts = quick
  ? { warmup: 2000, paced: 2000, status: 20000, effect: 10000, queued: 10000, backlog: 100000 }
  : { warmup: 20000, paced: 10000, status: 500000, effect: 100000, queued: 200000, backlog: 1000000 };
// koffi's round trip per event is tens of microseconds: fewer events.
const koffiCounts = { ...counts, status: Math.min(counts.status, 20000), effect: Math.min(counts.effect, 10000) };
const pacedIntervalNs = 50000;
// Library threads reporting at once in the contention runs.
const contendingThreads = [4, 8];
const backlogRounds = Math.min(rounds, 3);
const exportRounds = 15;

const CONTENDERS = [
  { id: 'ours', title: 'ours (addon)' },
  { id: 'bare', title: 'bare N-API =1' },
  { id: 'addon-api', title: 'node-addon-api' },
  { id: 'koffi', title: 'koffi' },
  { id: 'floor', title: 'C no-op' },
];
const BASE = 'bare';
if (process.env.BENCH_ONLY) {
  const only = new Set([BASE, ...process.env.BENCH_ONLY.split(',')]);
  for (let i = CONTENDERS.length - 1; i >= 0; --i) if (!only.has(CONTENDERS[i].id)) CONTENDERS.splice(i, 1);
}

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

function childOptions(contender) {
  return {
    buildDir,
    addonPath: binding.resolve({ buildDir }),
    koffiPath: path.join(root, 'node_modules', 'koffi'),
    libraryPath: path.join(buildDir, 'simulator', 'full', binding.readLibrary(binding.resolve({ buildDir })).file),
    pacedIntervalNs,
    contendingThreads,
    counts: contender === 'koffi' ? koffiCounts : counts,
    blocksLibraryThread: contender === 'koffi',
  };
}

function runChild(contender, phase) {
  const args = [];
  if (phase === 'backlog') args.push('--expose-gc');
  args.push(path.join(__dirname, 'child.js'), contender, phase, JSON.stringify(childOptions(contender)));
  const env = { ...process.env, LD_LIBRARY_PATH: path.join(buildDir, 'simulator', 'full') };
  return new Promise((resolve) => {
    const child = spawn(process.execPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 180000);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      const line = stdout.trim().split('\n').pop();
      if (status === 0 && line) {
        resolve(JSON.parse(line).result);
      } else {
        resolve({ error: (stderr.trim().split('\n').slice(-3).join(' | ') || `exit ${status} ${signal || ''}`).slice(0, 300) });
      }
    });
  });
}

// The bridge at a given event rate (bench/bridge.js), in a child of its own.
const bridgeRun = quick ? { rate: 100000, seconds: 0.5 } : { rate: 100000, seconds: 2 };
const bridgeRounds = Math.min(rounds, 3);
// The same with a 1,360-pixel strip on Art-Net and the page with 100 viewers.
const stripRun = { ...bridgeRun, seconds: quick ? 1 : 4, strip: true, viewers: 100 };
const baseRun = { ...bridgeRun, seconds: stripRun.seconds };
function runBridgeChild(run = bridgeRun) {
  const result = spawnSync(process.execPath, ['--expose-gc', path.join(__dirname, 'bridge.js'), JSON.stringify(run)],
    { cwd: root, encoding: 'utf8', timeout: 60000 });
  const line = (result.stdout || '').trim().split('\n').pop();
  if (result.status !== 0 || !line) return { error: (result.stderr || String(result.error)).trim().slice(0, 300) };
  return JSON.parse(line).result;
}

function runNative(libraryDir, timeInit) {
  const env = { ...process.env, LD_LIBRARY_PATH: libraryDir };
  if (timeInit) env.BENCH_TIME_INIT = '1';
  const program = path.join(buildDir, 'bench', 'native_exports_bench');
  const calls = quick ? '200000' : '2000000';
  const result = spawnSync(program, [childOptions('ours').addonPath, String(exportRounds), calls], { env, encoding: 'utf8' });
  if (result.status !== 0) return { error: (result.stderr || String(result.error)).trim() };
  return JSON.parse(result.stdout);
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
  bytes: (v) => v.toFixed(1),
  mb: (v) => v.toFixed(1),
};

// A row: per contender the values of its rounds (or a note), formatted as
// "median [min-max] ratio".
function cell(values, unit, baseValues, note) {
  if (note) return note;
  if (!values || values.length === 0) return '—';
  const f = formats[unit];
  const m = median(values);
  let text = f(m);
  if (values.length > 1) text += ` [${f(Math.min(...values))}-${f(Math.max(...values))}]`;
  if (baseValues && baseValues.length > 0 && median(baseValues) !== 0) {
    text += ` ${(m / median(baseValues)).toFixed(2)}x`;
  }
  return text;
}

// --- main ----------------------------------------------------------------

async function main() {
  build();
  const koffiVersion = JSON.parse(fs.readFileSync(path.join(childOptions('koffi').koffiPath, 'package.json'), 'utf8')).version;
  const koffi = CONTENDERS.find((c) => c.id === 'koffi');
  if (koffi) koffi.title = `koffi ${koffiVersion}`;

  const relay = Object.fromEntries(CONTENDERS.map((c) => [c.id, []]));
  const errors = {};
  for (let round = 0; round < rounds; ++round) {
    // A different order each round, so that drift does not favour one.
    const order = CONTENDERS.map((_, i) => CONTENDERS[(i + round) % CONTENDERS.length]);
    for (const { id } of order) {
      log(`round ${round + 1}/${rounds}: ${id}`);
      const result = await runChild(id, 'relay');
      if (result.error) errors[id] = result.error;
      else relay[id].push(result);
    }
  }
  const backlog = Object.fromEntries(['ours', 'bare', 'addon-api']
    .filter((id) => CONTENDERS.some((c) => c.id === id)).map((id) => [id, []]));
  for (let round = 0; round < backlogRounds; ++round) {
    for (const id of Object.keys(backlog)) {
      log(`backlog ${round + 1}/${backlogRounds}: ${id}`);
      const result = await runChild(id, 'backlog');
      if (result.error) errors[`${id} backlog`] = result.error;
      else backlog[id].push(result);
    }
  }
  const bridge = [];
  const strip = [];
  for (let round = 0; round < bridgeRounds; ++round) {
    log(`bridge ${round + 1}/${bridgeRounds}`);
    const result = runBridgeChild();
    if (result.error) errors.bridge = result.error;
    else bridge.push(result);
    // A strip run and a run without it of the same length, side by side.
    const withStrip = runBridgeChild(stripRun);
    const without = runBridgeChild(baseRun);
    if (withStrip.error || without.error) errors.strip = withStrip.error || without.error;
    else strip.push({ withStrip, without });
  }
  log('native exports...');
  const exportsSim = runNative(path.join(buildDir, 'simulator', 'full'), false);
  const exportsStub = runNative(path.join(buildDir, 'bench', 'stub'), true);
  if (exportsSim.error) errors['native exports (simulator)'] = exportsSim.error;
  if (exportsStub.error) errors['native exports (stub)'] = exportsStub.error;

  const rows = [];
  const section = (title) => rows.push({ section: title });
  // `pick(result)` of each round of each contender; `notes` for contenders
  // that cannot take part.
  const relayRow = (label, unit, pick, notes = {}) => {
    const values = Object.fromEntries(
      CONTENDERS.map(({ id }) => [id, relay[id].map(pick).filter((v) => v !== undefined)]));
    rows.push({
      label,
      cells: CONTENDERS.map(({ id }) => cell(values[id], unit, id === BASE ? null : values[BASE],
        errors[id] ? 'failed' : notes[id])),
    });
  };
  const koffiBusy = { koffi: 'n/a (deadlock)' };
  const noJs = { floor: '—' };
  const threadCounts = [1, ...contendingThreads];
  const key = (base, threads) => (threads === 1 ? base : `${base}${threads}`);

  section('0. Summary: library thread (ns per event, JS busy, mean of fastest 99%) and drains (events/s)');
  for (const threads of threadCounts) {
    for (const [base, name] of [['queuedStatus', 'status'], ['queuedEffect', 'effect']]) {
      relayRow(`library thread, ${threads} thread${threads > 1 ? 's' : ''}, ${name}`, 'ns',
        (r) => r[key(base, threads)] && r[key(base, threads)].mean, koffiBusy);
    }
  }
  relayRow('status drain (full queue)', 'rate', (r) => r.queuedStatus && r.queuedStatus.drainRate, { ...noJs, ...koffiBusy });
  relayRow('effect drain (full queue)', 'rate', (r) => r.queuedEffect && r.queuedEffect.drainRate, { ...noJs, ...koffiBusy });

  section('1. Library thread: ns per event, timed by the simulator around its call of the callback');
  for (const threads of threadCounts) {
    const at = threads === 1 ? '' : `, ${threads} threads at once`;
    for (const [base, name] of [['queuedStatus', 'status'], ['queuedEffect', 'effect']]) {
      for (const [stat, title] of [['mean', 'mean of fastest 99%'], ['p50', 'p50'], ['p99', 'p99']]) {
        relayRow(`${name}${at}, JS thread busy (only queued) ${title}`, 'ns',
          (r) => r[key(base, threads)] && r[key(base, threads)][stat], koffiBusy);
      }
    }
  }
  // The relay's own share of a call: the mean less the C no-op's of the same
  // round, which is the cost of the two clock reads around the call.
  const netOfFloor = (k) => (r, i) => {
    const floor = relay.floor && relay.floor[i];
    return r[k] && floor && floor[k] ? r[k].mean - floor[k].mean : undefined;
  };
  for (const threads of threadCounts) {
    const at = threads === 1 ? '' : `, ${threads} threads at once,`;
    for (const [base, name] of [['queuedStatus', 'status'], ['queuedEffect', 'effect']]) {
      relayRow(`${name}${at} JS busy, mean less the C no-op's`, 'ns', netOfFloor(key(base, threads)), { ...koffiBusy, floor: '—' });
    }
  }
  for (const threads of threadCounts) {
    const at = threads === 1 ? '' : `, ${threads} threads at once`;
    for (const [base, name] of [['status', 'status'], ['effect', 'effect']]) {
      for (const stat of ['p50', 'p99']) {
        relayRow(`${name}${at}, burst while JS drains ${stat}`, 'ns', (r) => r[key(base, threads)] && r[key(base, threads)][stat]);
      }
    }
  }
  for (const stat of ['p50', 'p99']) {
    relayRow(`status, one per ${pacedIntervalNs / 1000} µs, JS idle ${stat}`, 'ns', (r) => r.paced[stat]);
  }

  section('2. Delivery to the JS callback');
  for (const threads of threadCounts) {
    const at = threads === 1 ? '' : `, ${threads} threads`;
    relayRow(`status burst${at}, events/s (first call to last callback)`, 'rate', (r) => r[key('status', threads)] && r[key('status', threads)].rate, noJs);
    relayRow(`effect burst${at}, events/s`, 'rate', (r) => r[key('effect', threads)] && r[key('effect', threads)].rate, noJs);
  }
  for (const threads of threadCounts) {
    const at = threads === 1 ? '' : ` from ${threads} threads`;
    for (const [base, name] of [['queuedStatus', 'status'], ['queuedEffect', 'effect']]) {
      relayRow(`${name}, draining a full queue${at}, events/s`, 'rate', (r) => r[key(base, threads)] && r[key(base, threads)].drainRate, { ...noJs, ...koffiBusy });
    }
  }
  relayRow(`latency library call -> callback, paced p50 µs`, 'us', (r) => r.paced.latencyP50 / 1000, noJs);
  relayRow(`latency library call -> callback, paced p99 µs`, 'us', (r) => r.paced.latencyP99 / 1000, noJs);

  section('3. Native exports, ns per call after the first (ours: through the addon; base: direct dlsym)');
  const exportRow = (label, data, fn) => {
    const entry = data && !data.error ? data[fn] : null;
    const cells = CONTENDERS.map(({ id }) => {
      if (!entry) return id === 'ours' || id === BASE ? 'failed' : '';
      if (id === 'ours') {
        const extra = median(entry.addon.map((v, i) => v - entry.direct[i]));
        return `${cell(entry.addon, 'ns', entry.direct)} +${extra.toFixed(1)}`;
      }
      return id === BASE ? cell(entry.direct, 'ns') : '';
    });
    rows.push({ label, cells });
  };
  exportRow('UnRegisterEventNotification, simulator', exportsSim, 'UnRegisterEventNotification');
  exportRow('UnRegisterEventNotification, stub library', exportsStub, 'UnRegisterEventNotification');
  exportRow('Init (GUID by value), stub library', exportsStub, 'Init');

  section(`4. Backlog: ${counts.backlog / 1e6}M status events queued while the JS thread is busy`);
  const backlogRow = (label, unit, pick) => {
    rows.push({
      label,
      cells: CONTENDERS.map(({ id }) => {
        if (!backlog[id]) return id === 'koffi' ? 'n/a (no queue)' : '—';
        if (errors[`${id} backlog`]) return 'failed';
        const values = backlog[id].map(pick);
        return cell(values, unit, id === BASE ? null : backlog[BASE].map(pick));
      }),
    });
  };
  const MB = 1024 * 1024;
  backlogRow('malloc in use per queued event, bytes', 'bytes', (r) => (r.queued.malloc.inUse - r.before.malloc.inUse) / r.count);
  backlogRow('RSS per queued event, bytes', 'bytes', (r) => (r.queued.rss - r.before.rss) / r.count);
  backlogRow('after delivery: malloc in use - before, MB', 'mb', (r) => (r.delivered.malloc.inUse - r.before.malloc.inUse) / MB);
  backlogRow('after delivery: malloc arenas hold - before, MB', 'mb', (r) => (r.delivered.malloc.held - r.before.malloc.held) / MB);
  backlogRow('after delivery: RSS - before, MB', 'mb', (r) => (r.delivered.rss - r.before.rss) / MB);
  backlogRow('after malloc_trim(0): RSS - before, MB', 'mb', (r) => (r.trimmed.rss - r.before.rss) / MB);

  section(`5. Bridge (packages/bridge), ${bridgeRun.rate / 1000}k effect events/s offered for ${bridgeRun.seconds} s from a ` +
    'JS emitter, sACN at 40 fps to 127.0.0.1');
  const bridgeRow = (label, unit, pick) => {
    rows.push({
      label,
      cells: CONTENDERS.map(({ id }) => {
        if (id !== 'ours') return '';
        if (errors.bridge) return 'failed';
        return cell(bridge.map(pick), unit);
      }),
    });
  };
  bridgeRow('events/s taken in', 'rate', (r) => r.keptUp);
  bridgeRow('JS thread ns per event (building the event, emit, the bridge)', 'ns', (r) => r.nsPerEvent);
  bridgeRow('JS thread busy with events, % of the time', 'mb', (r) => r.busyShare * 100);
  bridgeRow('sACN frames/s received', 'mb', (r) => r.framesPerSecond);
  bridgeRow('heap after - before (after GC), MB', 'mb', (r) => r.heapGrowthMb);
  bridgeRow('event-loop delay p99, ms', 'mb', (r) => r.loopDelayP99Ms);
  section(`   With a 1,360-pixel strip (8 Art-Net universes at 40 fps, brightness and gamma) and the page with 100 viewers, ` +
    `${stripRun.seconds} s runs; the far ends in a process of their own`);
  const stripRow = (label, unit, pick) => {
    rows.push({
      label,
      cells: CONTENDERS.map(({ id }) => {
        if (id !== 'ours') return '';
        if (errors.strip) return 'failed';
        return cell(strip.map(pick), unit);
      }),
    });
  };
  stripRow('JS thread on all but the events, % of one core: with them', 'mb', (r) => r.withStrip.outsideShare * 100);
  stripRow('... the same without them (sACN alone)', 'mb', (r) => r.without.outsideShare * 100);
  stripRow('the strip and the page cost, % of one core (goal: at most 5)', 'mb',
    (r) => (r.withStrip.outsideShare - r.without.outsideShare) * 100);
  stripRow('events/s taken in, with them', 'rate', (r) => r.withStrip.keptUp);
  stripRow('Art-Net frames/s (8 packets each) received', 'mb', (r) => r.withStrip.framesPerSecond);
  stripRow('page pushes/s per viewer received', 'mb', (r) => r.withStrip.pushesPerViewerPerSecond);
  stripRow('heap after - before (after GC), MB', 'mb', (r) => r.withStrip.heapGrowthMb);

  // --- print ---
  const headers = ['', ...CONTENDERS.map((c) => c.title)];
  const table = rows.map((row) => (row.section ? row : [row.label, ...row.cells]));
  const widths = headers.map((h, i) => Math.max(h.length, ...table.filter(Array.isArray).map((r) => r[i].length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join(' | ');
  const total = widths.reduce((a, b) => a + b, 0) + 3 * (widths.length - 1);
  const out = [];
  const cpu = (os.cpus()[0] || {}).model || 'unknown CPU';
  out.push(`broadcast-events benchmarks: node ${process.version}, ${os.availableParallelism()} cores (${cpu.trim()}), ` +
    `${rounds} rounds (backlog ${backlogRounds}, native exports ${exportRounds} blocks)`);
  out.push(`cells: median over rounds [min-max of the rounds] and ratio to the bare N-API relay (=1)`);
  out.push(`events per round: paced ${counts.paced}, burst status ${counts.status} / effect ${counts.effect}, ` +
    `queued ${counts.queued}; koffi bursts ${koffiCounts.status} / ${koffiCounts.effect}`);
  out.push('');
  out.push(line(headers));
  out.push('-'.repeat(total));
  for (const row of table) {
    if (Array.isArray(row)) out.push(line(row));
    else out.push(`${row.section}`);
  }
  out.push('-'.repeat(total));
  out.push('C no-op: the simulator calling an empty native callback, i.e. the two clock reads: the floor of every figure in 1.');
  out.push('JS thread busy: a synchronous loop until the library has reported all; burst: back to back while JS drains;');
  out.push('  paced: the library thread sleeps between events, so each one wakes the idle JS thread. Burst figures swing with');
  out.push('  how often the JS side catches up (each catch-up costs the library thread a wake-up); the queued ones do not.');
  out.push('koffi holds the library thread until the JS thread has run the callback: with that thread busy it never returns.');
  out.push('Memory: malloc = glibc mallinfo2() over all arenas (in use: uordblks+hblkhd; held: arena+hblkhd); RSS =');
  out.push('  process.memoryUsage().rss; both after a full GC. Native exports: blocks of calls alternating with direct ones.');
  for (const [id, error] of Object.entries(errors)) out.push(`failed: ${id}: ${error}`);
  out.push(`finished in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  process.stdout.write(`${out.join('\n')}\n`);
}

main().catch((error) => {
  log(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
