'use strict';
// lighting-broadcast/simulator, the users' simulator: its API through the
// real addon, shows played and recorded, malformed shows, and the example
// test of docs/ run as a user runs it. Each case in a process of its own
// (simulator-child.js), against the addon of the build under test and the
// simulator built beside it.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonPath, config } = require('./harness');
const { parseShow, formatShow, ShowError } = require('../../lib/show');

const root = path.resolve(__dirname, '..', '..');
const CHILD = path.join(__dirname, 'simulator-child.js');
const env = { ...process.env, LIGHTING_BROADCAST_ADDON: addonPath, LIGHTING_BROADCAST_LIBRARY: '' };
const MINUTE = 60000;
// How far a played or recorded event may be from its time in the show, after
// the whole recording's shift is taken out. Measured here: about 2 ms (3 ms
// under wine); 7 ms with AddressSanitizer, 17 ms with ThreadSanitizer, whose
// JavaScript thread is slower to take each event in. A busy machine (CI on two
// cores, the Windows leg under wine) has seen 56 ms, so the bound is wide; it
// still fails a playback that ignores the times (the show spans 376 ms).
const SANITIZED = /lib[at]san/.test(process.env.LD_PRELOAD ?? '');
const TOLERANCE_MS = SANITIZED || process.platform === 'win32' ? 200 : 100;

function child(name, values) {
  const args = [CHILD, name, ...(values === undefined ? [] : [JSON.stringify(values)])];
  const result = spawnSync(process.execPath, args, { env, encoding: 'utf8', timeout: 2 * MINUTE });
  assert.strictEqual(result.error, undefined, String(result.error));
  const line = result.stdout.split(/\r?\n/).find((l) => l.startsWith('@@'));
  assert.ok(line, `no result from ${name} (status ${result.status}):\n${result.stdout}\n${result.stderr}`);
  const report = JSON.parse(line.slice(2));
  assert.strictEqual(report.failed, undefined, report.failed);
  assert.strictEqual(result.status, 0, result.stderr);
  return { ...report, stdout: result.stdout.replace(/^@@.*\r?\n/m, ''), stderr: result.stderr };
}

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-sim-'));
}

test('simulate, results, calls, application ids, and events of every kind from several library threads', () => {
  const run = child('api');
  const simulator = path.join(path.dirname(addonPath), process.platform === 'win32' ? 'broadcast-simulator.dll' : 'broadcast-simulator.so');
  assert.deepStrictEqual(run.setUp, { path: simulator });
  assert.deepStrictEqual(run.again, { path: simulator });
  assert.strictEqual(run.libraryPath, simulator);
  assert.strictEqual(run.status, simulator);
  assert.deepStrictEqual(run.results, [7, 7, 12, 4294967295]);
  assert.deepStrictEqual(run.got, [
    { status: 0 },
    { status: 4294967295 },
    { status: 5 }, // the parameter's upper bits are not the status
    { status: 4294967295 },
    { effect: [0, 1, 0x7fffffff, 0x80000000, 0xffffffff], object: { CL1: 0, CL2: 1, CL3: 0x7fffffff, CL4: 0x80000000, CL5: 0xffffffff } },
    { effect: [5, 4, 3, 2, 1], object: { CL1: 5, CL2: 4, CL3: 3, CL4: 2, CL5: 1 } },
  ]);
  // Init with the addon's built-in id, then with the one given (any case in, lower case out).
  assert.deepStrictEqual(run.before, {
    calls: { Init: 2, RegisterEventNotification: 1, UnInit: 1, UnRegisterEventNotification: 2 },
    init: 2,
    ids: [`{${config.applicationId}}`, '{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}'],
  });
  // The second simulate() started afresh.
  assert.deepStrictEqual(run.calls, { Init: 0, RegisterEventNotification: 0, UnInit: 0, UnRegisterEventNotification: 0 });
  assert.deepStrictEqual(run.ids, []);
  assert.strictEqual(run.stdout, '');
});

test('refusals: coded errors for bad arguments, and before simulate()', () => {
  const { before, bad } = child('refusals');
  assert.strictEqual(before.code, 'ERR_LIGHTING_BROADCAST_NOT_SIMULATED');
  for (const [name, error] of Object.entries(bad)) {
    assert.ok(error, `${name} was accepted`);
    assert.strictEqual(error.code, 'ERR_LIGHTING_BROADCAST_SIMULATOR_ARGUMENT', `${name}: ${error.message}`);
    assert.strictEqual(error.name, 'TypeError', name);
  }
  assert.match(bad.type1.message, /type 1 is the effect/);
  assert.match(bad.thread64.message, /0 to 63/);
});

test('simulate() after the library was loaded is a coded error', () => {
  const run = child('loadedFirst');
  assert.strictEqual(run.init, 998);
  assert.strictEqual(run.error.code, 'ERR_LIGHTING_BROADCAST_SIMULATE_LOADED');
  assert.match(run.error.message, /before the first call that loads the vendor library/);
  assert.strictEqual(run.status, 'unavailable');
});

// 48 events, 8 ms apart, dealt out to four library threads; the values tell
// each event apart (thread in the top byte).
function multiThreadShow() {
  const show = [];
  for (let i = 0; i < 48; ++i) {
    const thread = i % 4;
    const id = ((thread << 24) | i) >>> 0;
    show.push(i % 3 === 2
      ? { t: i * 8, thread, status: id }
      : { t: i * 8, thread, effect: [id, ~id >>> 0, (id * 2654435761) >>> 0, (id ^ 0xa5a5a5a5) >>> 0, 0xffffffff - i] });
  }
  return show;
}

const valueOf = (event) => (event.effect ? `e${event.effect.join(',')}` : `s${event.status}`);

// The largest distance of a recording's times from the show's, once the
// recording's own shift (the time from listening to the first event) is
// taken out; events matched by value.
function timingError(show, recorded) {
  const shift = recorded[0].t - show.find((e) => valueOf(e) === valueOf(recorded[0])).t;
  const times = new Map(show.map((e) => [valueOf(e), e.t]));
  return Math.max(...recorded.map((e) => Math.abs(e.t - shift - times.get(valueOf(e)))));
}

test('a show played through the addon and recorded, then the recording played and recorded again: the same events, in order, to the bit, on time', (t) => {
  const dir = tempDir();
  try {
    const show = multiThreadShow();
    const run = child('roundTrip', { show, dir });
    assert.deepStrictEqual([run.played, run.played2], [{ reported: 48 }, { reported: 48 }]);
    assert.deepStrictEqual([run.recorded.events, run.recorded2.events], [48, 48]);
    const first = parseShow(run.first);
    const second = parseShow(run.second);
    assert.strictEqual(first.info.platform, process.platform);
    // Every event, to the bit; each library thread's in the order it reported them.
    assert.deepStrictEqual(first.events.map(valueOf).sort(), show.map(valueOf).sort());
    for (let thread = 0; thread < 4; ++thread) {
      const mine = (e) => (e.effect ? e.effect[0] : e.status) >>> 24 === thread;
      assert.deepStrictEqual(first.events.filter(mine).map(valueOf), show.filter((e) => e.thread === thread).map(valueOf));
    }
    // A recording is on one thread: played back, exactly the same sequence.
    assert.deepStrictEqual(second.events.map(valueOf), first.events.map(valueOf));
    assert.ok(first.events.every((e) => e.thread === 0));
    const errors = [timingError(show, first.events), timingError(first.events, second.events)];
    t.diagnostic(`timing: largest distance from the show ${errors.map((ms) => ms.toFixed(2)).join(' ms, ')} ms`);
    for (const ms of errors) assert.ok(ms <= TOLERANCE_MS, `an event ${ms} ms off its time`);
    // Four times as fast on three threads: all of it, in about a quarter of the time.
    assert.deepStrictEqual(run.fast.map((v) => (Array.isArray(v) ? `e${v}` : `s${v}`)).sort(), show.map(valueOf).sort());
    assert.ok(run.fastMs < (show.at(-1).t / 4) + 200, `the fast playback took ${run.fastMs} ms`);
    assert.deepStrictEqual(run.looped, [1, 2, 3, 1, 2, 3, 1, 2, 3]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a recording ends at its duration or when its signal aborts, with the show\'s end', () => {
  const dir = tempDir();
  try {
    const run = child('recordLimits', { dir });
    assert.strictEqual(run.timed.events, 0);
    assert.ok(run.timed.ms >= 99, `${run.timed.ms} ms`);
    const timed = parseShow(run.timedText);
    assert.deepStrictEqual(timed.events, []);
    assert.ok(timed.end >= 99);
    const aborted = parseShow(run.abortedText);
    assert.deepStrictEqual(aborted.events.map((e) => e.status), [1]);
    assert.strictEqual(run.aborted.events, 1);
    assert.deepStrictEqual(run.calls, { Init: 0, RegisterEventNotification: 2, UnInit: 0, UnRegisterEventNotification: 2 });
    for (const error of run.bad) assert.strictEqual(error?.code, 'ERR_LIGHTING_BROADCAST_SIMULATOR_ARGUMENT');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Each line is the one at fault; the lines before it are good.
const GOOD = '{"show":1}\n{"t":0,"status":1}\n';
const MALFORMED = [
  ['bad JSON', `${GOOD}{"t":1,"status":2\n`, 3, /not JSON/],
  ['a wrong field', `${GOOD}{"t":1,"colour":[1,2,3,4,5]}\n`, 3, /unknown field "colour"/],
  ['a status past 32 bits', `${GOOD}{"t":1,"status":4294967296}\n`, 3, /"status" must be an integer from 0 to 4294967295; not 4294967296/],
  ['an effect word past 32 bits', `${GOOD}{"t":1,"effect":[1,2,3,4,4294967296]}\n`, 3, /not 4294967296/],
  ['a negative word', `${GOOD}{"t":1,"effect":[1,-2,3,4,5]}\n`, 3, /not -2/],
  ['four words', `${GOOD}{"t":1,"effect":[1,2,3,4]}\n`, 3, /five colour words/],
  ['a fraction', `${GOOD}{"t":1,"status":1.5}\n`, 3, /not 1.5/],
  ['type 1 for a status', `${GOOD}{"t":1,"status":1,"type":1}\n`, 3, /other than 1/],
  ['a thread past the last', `${GOOD}{"t":1,"thread":64,"status":1}\n`, 3, /0 to 63/],
  ['time going back', '{"t":5,"status":1}\n{"t":4,"status":2}\n', 2, /goes back/],
  ['no time', `${GOOD}{"status":2}\n`, 3, /needs "t"/],
  ['both kinds', `${GOOD}{"t":1,"status":2,"effect":[1,2,3,4,5]}\n`, 3, /either/],
  ['a header later', `${GOOD}{"show":1}\n`, 3, /must come first/],
  ['another version', '{"show":2}\n', 1, /"show" must be 1/],
  ['a line after the end', `${GOOD}{"end":10}\n{"t":11,"status":2}\n`, 4, /nothing may follow/],
  ['an end before the last event', `${GOOD}{"t":9,"status":2}\n{"end":8}\n`, 4, /before the last event/],
  ['not an object', `${GOOD}[1,2]\n`, 3, /a JSON object/],
];

test('a malformed show is refused whole, naming the line', () => {
  for (const [name, text, line, message] of MALFORMED) {
    assert.throws(() => parseShow(text, { file: 'show.jsonl' }), (error) => {
      assert.ok(error instanceof ShowError, name);
      assert.strictEqual(error.code, 'ERR_LIGHTING_BROADCAST_SHOW', name);
      assert.strictEqual(error.line, line, `${name}: ${error.message}`);
      assert.match(error.message, new RegExp(`^show\\.jsonl, line ${line}: `), name);
      assert.match(error.message, message, name);
      return true;
    }, name);
  }
});

test('a show file reads back as written: CRLF lines, blank lines, the defaults', () => {
  const show = parseShow('{"show":1,"platform":"win32"}\r\n\r\n{"t":0,"status":3}\r\n{"t":1.5,"thread":2,"effect":[0,1,2,3,4294967295]}\r\n{"t":2,"status":9,"type":7}\r\n');
  assert.deepStrictEqual(show, {
    info: { show: 1, platform: 'win32' },
    events: [
      { t: 0, thread: 0, status: 3 },
      { t: 1.5, thread: 2, effect: [0, 1, 2, 3, 4294967295] },
      { t: 2, thread: 0, status: 9, type: 7 },
    ],
    end: 2,
  });
  assert.deepStrictEqual(parseShow(formatShow(show)), show);
  assert.deepStrictEqual(parseShow(''), { info: { show: 1 }, events: [], end: 0 });
});

test('nothing of a malformed show file is played', () => {
  const dir = tempDir();
  try {
    const files = MALFORMED.map(([, text], i) => {
      const file = path.join(dir, `bad-${i}.jsonl`);
      fs.writeFileSync(file, text);
      return file;
    });
    const run = child('malformed', { files: [...files, path.join(dir, 'missing.jsonl')] });
    run.errors.forEach((error, i) => {
      assert.strictEqual(error?.code, 'ERR_LIGHTING_BROADCAST_SHOW', `file ${i}`);
      if (i < MALFORMED.length) {
        assert.strictEqual(error.line, MALFORMED[i][2], error.message);
        assert.ok(error.message.startsWith(`${files[i]}, line ${MALFORMED[i][2]}: `), error.message);
      }
    });
    assert.match(run.errors.at(-1).message, /cannot read the show/);
    assert.deepStrictEqual(run.got, [{ status: 0x5eed }]);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The example run as a user of the host runs a test file: `node --test`, or
// in Bun `bun test` (Bun's node:test refuses to run outside it); the counts
// as that runner prints them (Node.js: TAP on a pipe up to 22, its
// human-readable default reporter from 23 on).
const EXAMPLE_RUN = process.versions.bun
  ? { args: ['test'], pass: /^ *[1-9]\d* pass$/m, fail: /^ *0 fail$/m }
  : { args: ['--test'], pass: /^(?:# |ℹ )pass [1-9]\d*$/m, fail: /^(?:# |ℹ )fail 0$/m };

test('the example test of docs/simulator.md passes, run as a user runs it', () => {
  const result = spawnSync(process.execPath, [...EXAMPLE_RUN.args, path.join(root, 'docs', 'simulator-example.test.js')], {
    // A test run of its own, not a part of this one.
    cwd: root, env: { ...env, NODE_TEST_CONTEXT: undefined }, encoding: 'utf8', timeout: 2 * MINUTE,
  });
  assert.strictEqual(result.error, undefined, String(result.error));
  const output = `${result.stdout}\n${result.stderr}`;
  assert.strictEqual(result.status, 0, output);
  assert.match(output, EXAMPLE_RUN.pass);
  assert.match(output, EXAMPLE_RUN.fail);
});

test('import from lighting-broadcast/simulator gives every name, as require does', () => {
  const result = spawnSync(process.execPath, [path.join(__dirname, 'simulator-esm.mjs')], { cwd: root, env, encoding: 'utf8', timeout: MINUTE });
  assert.strictEqual(result.status, 0, result.stderr);
  const { esm, cjs, same, whole } = JSON.parse(result.stdout);
  assert.deepStrictEqual(esm, cjs);
  assert.ok(same);
  assert.ok(whole);
  for (const name of ['simulate', 'reset', 'setResult', 'calls', 'applicationIds', 'fireStatus', 'fireEffect', 'play', 'stop', 'record', 'simulatorPath']) {
    assert.ok(esm.includes(name), name);
  }
});
