'use strict';
// docs/benchmarks.md, written by `npm run bench` from the run it just made
// (bench/run.js): the text around the tables is here, every figure comes from
// the run. Never edit docs/benchmarks.md by hand; run the benchmark.

const escape = (text) => String(text).replace(/\|/g, '\\|');

function markdownTable({ title, header, rows }) {
  const lines = [`### ${escape(title)}`, '', `| ${header.map(escape).join(' | ')} |`,
    `|${header.map((_, i) => (i === 0 ? '---' : '---:')).join('|')}|`];
  for (const row of rows) lines.push(`| ${row.map(escape).join(' | ')} |`);
  return lines.join('\n');
}

function renderDocs(sections, info, { rounds, memoryRounds, counts, errors, seconds }) {
  const failures = Object.entries(errors).map(([id, error]) => `- failed: ${id}: ${escape(error)}`);
  return `# Benchmarks

[Back to the README](../README.md)

<!-- Written by \`npm run bench\` (bench/docs.js) from one run; do not edit by hand. -->

How one event travels from the library's thread to your callback is in [relay.md](relay.md); the
queue and its memory in [event-queue.md](event-queue.md).

**This run:** \`${info.command}\` at ${info.date}, commit ${info.commit}; ${info.cores} cores
(${info.cpu}), ${info.memory}, ${info.kernel}, Node.js ${info.node}; load average before the run
${info.load}; ${rounds} rounds (memory ${memoryRounds}); ${seconds.toFixed(0)} s.

Cells: the median over the rounds, [min-max of the rounds], and the median of the rounds' ratios
to the bare relay. Every figure is paired: in each round every contender runs that figure in a
process of its own, one after the other in an order that rotates, before the next figure is taken,
so that other work on the machine hits all of them alike.

The contenders: **ours (raw callback)**, the addon's \`RegisterEventNotification\`; **ours (events
emitter)**, the package's \`events\` with a \`'status'\` and an \`'effect'\` listener; **bare N-API
relay**, the least a relay on Node-API's thread-safe functions can do (a 24-byte unit from malloc
and one non-blocking \`napi_call_threadsafe_function\` per event, one call of the function on the
JavaScript thread: \`bench/bare_relay.cc\`); **node-addon-api**'s \`TypedThreadSafeFunction\`
doing the same; **C no-op**, the simulator calling an empty native callback: the stand-in's own
cost per event.

${sections.map(markdownTable).join('\n\n')}

${failures.join('\n')}

## What each figure measures

- **Library thread.** The simulator of the benchmark build (\`bench/sim_bench_run.cc\`) reports
  ${counts.burst} events from 1, 4 or 8 threads of its own (started together), while the JavaScript
  thread sits in a synchronous loop until all are reported, so that each event is only queued; then
  it is let go and drains the queue. *Mean of all calls*: each thread reads the clock once before
  its loop and once after, and the figure is the threads' loop times added up over the events: no
  call is left out and no clock is read per event. The stand-in's own share is the C no-op's
  column (a counter, a load of the callback, two stores for an effect). *First burst*: the first
  ${counts.burst} of a fresh process, after ${counts.warmup} events of warm-up; *repeated*: the next,
  once the first was delivered and the queue had idled 200 ms and the other contenders had taken
  their turns (about a second in all: near the first step of the pool's decay, so that some rounds
  find part of the pool given back; the timed third burst, later still, more so). *After 5 s idle*:
  the pool decayed to its floor, as cold as a first burst. *Page faults*: the library's threads' own (\`getrusage(RUSAGE_THREAD)\` around
  their loops): the first write to a fresh page, the cost that bounds a first burst. *Each call timed*: a third burst in
  which \`steady_clock\` is read around every call, for the percentiles; its mean includes the two
  clock reads (see the C no-op's).
- **Delivery.** Events per second from the moment the JavaScript thread is let go to the last
  callback, for the bursts above; the emitter row is the raw callback's rate over the emitter's.
  *The host alone*, in the C no-op's process: a thread-safe function whose \`call_js\` does nothing,
  called from the JavaScript thread itself as the addon's continuation is: what the host costs per
  unit it runs (its handle and callback scopes around each call), and per call made on the
  JavaScript thread (its mutex and queue). A relay that makes one host call per event pays the
  first; one that, like ours, queues each next call from the JavaScript thread pays both there.
  Latency: one status every 50 µs with the JavaScript thread idle, from the library's call to the
  callback's start (\`steady_clock\` and \`process.hrtime.bigint()\` are both CLOCK_MONOTONIC).
- **Memory.** glibc \`mallinfo2()\` over all arenas (in use: \`uordblks + hblkhd\`) and
  \`process.memoryUsage().rss\`, after a full GC. A backlog of ${counts.backlog} status events queued
  while the JavaScript thread is busy; after delivery, what stays in use as the queue idles (the
  documented bound: [event-queue.md](event-queue.md#memory)). Short-lived threads:
  ${counts.shortLived} threads started one after another, each reporting 3 status events and ending,
  while the JavaScript thread is busy; the peak is what is in use once the last has ended, since
  nothing is delivered before.
- **Native exports.** \`build-bench/bench/native_exports_bench\` opens \`broadcast_events.node\`,
  calls each export once, then times blocks of calls through it against direct calls of the
  library's own function, against the simulator and against a stub library (\`build-bench/bench/stub/\`).
- **Bridge.** \`bench/bridge.js\`: the bridge fed from a plain emitter in a process of its own.

Not here: koffi, which calls JavaScript from the library's thread by blocking that thread until the
JavaScript thread has run the callback, so that with the JavaScript thread busy it never returns
(an earlier run measured 77 k status and 65 k effect events a second with the JavaScript thread free).

Run it: \`npm ci && npm run bench\` (\`BENCH_ROUNDS=n\` for more rounds; \`BENCH_QUICK=1\` and
\`BENCH_ONLY=ours,emitter\` try the machinery out and leave this page alone).
`;
}

module.exports = { renderDocs };
