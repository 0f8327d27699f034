'use strict';
// The command line's simulator: `monitor --simulate [FILE]` (--speed,
// --loop) and `record FILE`, in child processes against the addon of the
// build under test and the simulator built beside it, with no vendor-named
// library anywhere on the search path.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonPath } = require('./harness');
const { showEvent } = require('./cli-child');
const { parseShow } = require('../../lib/show');

const CLI = path.join(__dirname, '..', '..', 'bin', 'lighting-broadcast.js');
const SIMULATOR = path.join(path.dirname(addonPath), process.platform === 'win32' ? 'broadcast-simulator.dll' : 'broadcast-simulator.so');
const env = { ...process.env, LIGHTING_BROADCAST_ADDON: addonPath, LD_LIBRARY_PATH: '' };
delete env.BROADCAST_SIMULATOR_SHOW;
delete env.LIGHTING_BROADCAST_LIBRARY;

function cli(args, extraEnv = {}) {
  const result = spawnSync(process.execPath, [CLI, ...args], { env: { ...env, ...extraEnv }, encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(result.error, undefined, String(result.error));
  return { status: result.status, stdout: result.stdout, stderr: result.stderr.replace(/\r/g, '') };
}

function jsonLines(stdout) {
  return stdout.trim().split(/\r?\n/).filter(Boolean).map((line) => JSON.parse(line));
}

const asValue = (record) => (record.type === 'status' ? record.value : [record.CL1, record.CL2, record.CL3, record.CL4, record.CL5]);
const fromShow = (event) => event.effect ?? event.status;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-cli-sim-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

// Three library threads, 32-bit edge values, 6 ms apart.
const SHOW = [];
for (let i = 0; i < 30; ++i) {
  const thread = i % 3;
  const id = ((thread << 24) | i) >>> 0;
  SHOW.push(i % 4 === 0 ? { t: i * 6, thread, status: id } : { t: i * 6, thread, effect: [id, 0, 0xffffffff, 0x80000000, i] });
}
const showFile = path.join(dir, 'show.jsonl');
fs.writeFileSync(showFile, SHOW.map((event) => JSON.stringify(event)).join('\n'));

test('monitor --simulate: the built-in show from its first event, with no vendor library anywhere', () => {
  const run = cli(['monitor', '--simulate', '--speed', '20', '--count', '51', '--json']);
  assert.strictEqual(run.status, 0, run.stderr);
  const records = jsonLines(run.stdout);
  assert.strictEqual(records[0].type, 'start');
  assert.strictEqual(records[0].simulate, 'built-in');
  assert.strictEqual(records[0].libraryStatus.path, SIMULATOR);
  records.slice(1, -1).forEach((record, i) => {
    const expected = showEvent(i);
    assert.deepStrictEqual(asValue(record), expected.type === 'status' ? expected.value : expected.words, `event ${i}`);
  });
  assert.deepStrictEqual([records.at(-1).reason, records.at(-1).events], ['count', 51]);
});

test('record FILE --simulate SHOW, then monitor --simulate FILE: the same events, in order, to the bit; --speed and --loop', () => {
  const recorded = path.join(dir, 'recorded.jsonl');
  const run = cli(['record', recorded, '--simulate', showFile]);
  assert.strictEqual(run.status, 0, run.stderr);
  assert.match(run.stderr, new RegExp(`^lighting-broadcast: recorded 30 events \\([0-9.]+ s\\) into ${recorded.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}\n$`));
  const show = parseShow(fs.readFileSync(recorded, 'utf8'));
  assert.strictEqual(show.info.library, SIMULATOR);
  // Every event; each library thread's in its order (the top byte names the thread).
  assert.deepStrictEqual(show.events.map(fromShow).map(String).sort(), SHOW.map(fromShow).map(String).sort());
  for (let thread = 0; thread < 3; ++thread) {
    const mine = (e) => e.thread === thread;
    const fromThread = (value) => (Array.isArray(value) ? value[0] : value) >>> 24 === thread;
    assert.deepStrictEqual(show.events.map(fromShow).filter(fromThread), SHOW.filter(mine).map(fromShow));
  }

  // The tests' show variable does not reach the package's simulator.
  const played = cli(['monitor', '--simulate', recorded, '--json'], { BROADCAST_SIMULATOR_SHOW: '1000' });
  assert.strictEqual(played.status, 0, played.stderr);
  const records = jsonLines(played.stdout);
  assert.strictEqual(records[0].simulate, recorded);
  assert.deepStrictEqual(records.slice(1, -1).map(asValue), show.events.map(fromShow));
  assert.strictEqual(records.at(-1).reason, 'show ended');

  const looped = cli(['monitor', `--simulate=${recorded}`, '--speed', '4', '--loop', '--count', '60', '--json']);
  assert.strictEqual(looped.status, 0, looped.stderr);
  const twice = jsonLines(looped.stdout).slice(1, -1).map(asValue);
  assert.deepStrictEqual(twice, [...show.events.map(fromShow), ...show.events.map(fromShow)]);
});

test('a malformed show file: a clear error naming its line, exit status 1, nothing started', () => {
  const bad = path.join(dir, 'bad.jsonl');
  fs.writeFileSync(bad, '{"t":0,"status":1}\n{"t":1,"effect":[1,2,3,4,4294967296]}\n');
  for (const command of [['monitor', '--json', '--simulate', bad], ['record', path.join(dir, 'never.jsonl'), '--simulate', bad]]) {
    const run = cli(command);
    assert.strictEqual(run.status, 1, command.join(' '));
    assert.strictEqual(run.stderr, `lighting-broadcast: --simulate: ${bad}, line 2: "effect" words must be integers from 0 to 4294967295; not 4294967296\n`);
    assert.ok(!run.stdout.includes('"start"'), run.stdout);
  }
  assert.ok(!fs.existsSync(path.join(dir, 'never.jsonl')));
});

test('command-line refusals: --speed and --loop need --simulate; --simulate and --library exclude each other; record needs its FILE', () => {
  for (const [args, message] of [
    [['monitor', '--speed', '2'], '--speed needs --simulate'],
    [['monitor', '--loop'], '--loop needs --simulate'],
    [['monitor', '--simulate', '--library', SIMULATOR], '--simulate and --library exclude each other'],
    [['monitor', '--simulate', '--speed', '0'], '--speed needs a number from 0.001 to 100000, not "0"'],
    [['record'], 'record needs the FILE to write'],
    [['record', 'a.jsonl', 'b.jsonl'], 'unexpected argument "b.jsonl" (one FILE to record into)'],
  ]) {
    const run = cli(args);
    assert.strictEqual(run.status, 1, args.join(' '));
    assert.match(run.stderr, new RegExp(`: ${message.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}\nRun "`), args.join(' '));
    assert.strictEqual(run.stdout, '');
  }
});

test('record without a library: exit status 2 with the reason, and a file already there is left as it was', () => {
  const kept = path.join(dir, 'kept.jsonl');
  fs.writeFileSync(kept, 'mine\n');
  const run = cli(['record', kept, '--library', path.join(dir, 'no-such-library')]);
  assert.strictEqual(run.status, 2, run.stderr);
  assert.match(run.stderr, /Init returned 998/);
  assert.strictEqual(fs.readFileSync(kept, 'utf8'), 'mine\n');
});
