'use strict';
// Register and tear down over and over, with an event delivered in each
// cycle, and watch the process's memory: it must stay flat.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('../js/harness');
const { scenario } = require('../js/scenario-helpers');
const { cycles } = require('./sizes');
const { UNDER_SANITIZER } = require('./malloc-in-use');

// Native memory is read from glibc (mallinfo2, through koffi): RSS moves by
// whole pages and megabytes of allocator slack, which would hide a reference
// (40 bytes) lost per cycle. Growth allowed between the sample after
// warm-up and the last one, in bytes per cycle:
const ALLOWED_BYTES_PER_CYCLE = 16;
// The JS heap moves by a few tens of kilobytes from one full collection to
// the next; a callback kept alive per cycle would cost far more than this.
const ALLOWED_HEAP_BYTES_PER_CYCLE = 24;
const MALLOC = require.resolve('./malloc-in-use');

test(`${cycles} register/teardown cycles: memory stays flat`, async (t) => {
  const run = await runScenario(scenario(async (addon, sim, report) => {
    const samples = [];
    const inUse = SAMPLE ? require(MALLOC).mallocInUse() : null;
    // Two full collections with a turn of the loop between: what the first
    // one only marks (weak callbacks, finalizers) is gone by the second, so a
    // sample does not catch garbage in flight.
    const sample = async (cycle) => {
      if (!SAMPLE) return;
      globalThis.gc();
      await new Promise((r) => setImmediate(r));
      globalThis.gc();
      const malloc = inUse();
      const { rss, heapUsed } = process.memoryUsage();
      samples.push({ cycle, malloc, rss, heapUsed });
    };
    let calls = 0;
    for (let cycle = 0; cycle < CYCLES; cycle++) {
      // Teardown alternates between the two functions that detach.
      addon.RegisterEventNotification(() => calls++);
      sim.fireStatus(2, cycle);
      if (cycle % 3 === 0) addon.RegisterEventNotification(() => calls++);
      if (cycle % 2 === 0) addon.UnRegisterEventNotification();
      else addon.UnInit();
      // Let the queued units and release units run.
      await new Promise((r) => setImmediate(r));
      if (cycle % (CYCLES / 10) === CYCLES / 10 - 1) await sample(cycle + 1);
    }
    report({ samples, calls });
  }, { CYCLES: cycles, MALLOC, SAMPLE: !UNDER_SANITIZER }), { timeoutMs: 900000, execArgv: ['--expose-gc'] });
  expectClean(assert, run);
  if (UNDER_SANITIZER) {
    t.diagnostic('memory not sampled under a sanitizer');
    return;
  }
  const { samples } = run.results[0];
  const kib = (n) => `${Math.round(n / 1024)}`;
  t.diagnostic(`memory by cycle (KiB malloc in use / rss / JS heap): ${samples.map((s) => `${s.cycle}: ${kib(s.malloc)}/${kib(s.rss)}/${kib(s.heapUsed)}`).join(', ')}`);
  // After a tenth the allocators have warmed up. A sample can catch work in
  // flight (now and then one JS-heap sample in a few stands 150-300 KiB above
  // the rest, and the next is back), so each window of three counts with its
  // lowest sample: a leak raises them all.
  const early = samples.slice(1, 4);
  const late = samples.slice(-3);
  const span = late[0].cycle - early[early.length - 1].cycle;
  const low = (window, key) => Math.min(...window.map((s) => s[key]));
  const perCycle = (key) => (low(late, key) - low(early, key)) / span;
  t.diagnostic(`growth after warm-up, bytes per cycle: malloc ${perCycle('malloc').toFixed(2)}, ` +
    `rss ${perCycle('rss').toFixed(2)}, JS heap ${perCycle('heapUsed').toFixed(2)}`);
  assert.ok(perCycle('malloc') < ALLOWED_BYTES_PER_CYCLE, `malloc in use grew by ${perCycle('malloc')} bytes per cycle`);
  assert.ok(perCycle('heapUsed') < ALLOWED_HEAP_BYTES_PER_CYCLE, `JS heap grew by ${perCycle('heapUsed')} bytes per cycle`);
});
