'use strict';
// `lighting-broadcast bridge` in child processes against the simulator's
// show, with a real Mosquitto broker (started for the test on a free loopback
// port: by the test itself on Linux, by the broker control on the Linux side
// under wine) and an sACN receiver on 127.0.0.1: the show's colours arrive on both,
// converted byte for byte; the broker down at start, or stopped and started
// again mid-show, is reconnected and gets the latest state again; a wrong
// password is one clear error; every way of ending publishes "offline",
// unregisters, uninitialises and exits 0 (the simulator's call record,
// written by monitor-record.js as the process exits); no library is exit
// status 2.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { config, isWindows, libraryDir, sendSignal } = require('./harness');
const { brokerSkip, freePort, receiveSacn, sleep, startBroker, subscribe } = require('./bridge-helpers');
const { showEvent, spawnCli, splitRecord } = require('./cli-child');

const noBroker = brokerSkip();

// The show's 24 effect frames (it repeats them) by the key of their words,
// to find where one came from: its place in the cycle.
const SHOW = new Map();
for (let i = 0; i < 25; ++i) {
  const e = showEvent(i);
  if (e.type === 'effect') SHOW.set(e.words.join(), i - 1);
}
// Whether `next` comes after `previous` in the cycle (the latest only is
// sent, so frames may be skipped, but never more than half a cycle here).
const forward = (previous, next) => previous < 0 || ((next - previous + 24) % 24 >= 1 && (next - previous + 24) % 24 <= 12);
// COLORREF words to '#rrggbb' and to RGB bytes, written out independently of
// the bridge's code.
const css = (w) => `#${[w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff].map((c) => c.toString(16).padStart(2, '0')).join('')}`;
const rgbBytes = (words) => words.flatMap((w) => [w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff]);

// Starts the bridge with `args`; `show`: the show's rate (null: none).
// Returns { child, records, waitFor(predicate, ms), done } where `done`
// resolves with { status, signal, records, stdout, stderr, record }.
function startBridge(args, { library = 'full', show = 100, env = {} } = {}) {
  const child = spawnCli(['bridge', ...args], {
    library, show, env, record: library !== 'absent',
    unset: ['LIGHTING_BROADCAST_MQTT_USERNAME', 'LIGHTING_BROADCAST_MQTT_PASSWORD'],
  });
  const records = [];
  const waiters = new Set();
  let stdout = '';
  let stderr = '';
  let partial = '';
  child.stdout.on('data', (chunk) => {
    stdout += chunk;
    const lines = (partial + chunk).split(/\r?\n/);
    partial = lines.pop();
    for (const line of lines) {
      if (line === '') continue;
      try {
        records.push(JSON.parse(line));
      } catch {
        records.push({ type: 'not json', line });
      }
    }
    for (const waiter of waiters) waiter();
  });
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
  const done = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      for (const waiter of waiters) waiter(true);
      resolve({ status, signal, records, stdout, ...splitRecord(stderr) });
    });
  });
  const waitFor = (predicate, ms = 20000) => new Promise((resolve, reject) => {
    let seen = 0;
    const check = (ended) => {
      for (; seen < records.length; ++seen) {
        if (predicate(records[seen])) {
          waiters.delete(check);
          clearTimeout(t);
          resolve(records[seen]);
          return;
        }
      }
      if (ended) fail('the bridge ended');
    };
    const fail = (why) => {
      waiters.delete(check);
      clearTimeout(t);
      reject(new Error(`${why} before such a line; got:\n${stdout}\n${stderr}`));
    };
    const t = setTimeout(() => fail(`${ms} ms passed`), ms);
    waiters.add(check);
    check(child.exitCode !== null);
  });
  return { child, records, waitFor, done };
}

// Ends the bridge the way the platform allows: SIGTERM on Linux; under wine
// (no signals to node.exe) the run was given --duration.
function ending(signal = 'SIGTERM') {
  return isWindows ? [] : [signal];
}

function assertCleanStop(run, reason) {
  assert.strictEqual(run.status, 0, `exit status ${run.status} (${run.signal})\n${run.stdout}\n${run.stderr}`);
  assert.ok(run.record, `no call record\n${run.stderr}`);
  assert.deepStrictEqual(
    [run.record.Init, run.record.RegisterEventNotification, run.record.UnRegisterEventNotification, run.record.UnInit],
    [1, 1, 1, 1], 'each vendor function called once');
  assert.strictEqual(run.record.callback, 'none');
  const stop = run.records[run.records.length - 1];
  assert.strictEqual(stop.type, 'stop', run.stdout);
  if (reason !== undefined) assert.strictEqual(stop.reason, reason);
  assert.strictEqual(stop.uninit, 0);
  return stop;
}

// An effect message's payload checked against the show; returns its index.
function showIndexOf(text) {
  const payload = JSON.parse(text);
  const index = SHOW.get(payload.words.join());
  assert.notStrictEqual(index, undefined, `not a colour of the show: ${text}`);
  assert.deepStrictEqual(payload, { words: payload.words, colours: payload.words.map(css) });
  return index;
}

test('the show reaches MQTT and sACN, converted byte for byte, in order; --count ends it cleanly', {
  skip: noBroker,
}, async () => {
  const broker = await startBroker();
  const sacnPort = await freePort('udp');
  const receiver = await receiveSacn(2, sacnPort);
  const sub = await subscribe(broker, ['show/#', 'homeassistant/#']);
  try {
    const count = 120;
    const bridge = startBridge(['--json', '--count', String(count), '--mqtt', `${broker.url}/show`, '--mqtt-rate', '200',
      '--ha-discovery', '--sacn', '2:7', '--sacn-unicast', '127.0.0.1', '--sacn-port', String(sacnPort), '--fps', '200']);
    const run = await bridge.done;
    const stop = assertCleanStop(run, 'count');
    assert.deepStrictEqual([stop.events, stop.effects, stop.statuses], [count, count - 5, 5]);
    const start = run.records[0];
    assert.strictEqual(start.type, 'start');
    assert.deepStrictEqual(start.targets.mqtt.topics,
      { effect: 'show/effect', status: 'show/status', state: 'show/state', availability: 'show/availability' });
    assert.strictEqual(start.credentials, 'none');
    const last = showEvent(count - 1).words;

    await sub.waitFor((m) => m.topic === 'show/availability' && m.text === 'offline');
    const byTopic = (topic) => sub.messages.filter((m) => m.topic === topic);
    const effects = byTopic('show/effect').map((m) => showIndexOf(m.text));
    assert.ok(effects.length >= 10, `${effects.length} effect messages`);
    for (let i = 1; i < effects.length; ++i) assert.ok(forward(effects[i - 1], effects[i]), `in show order: ${effects}`);
    assert.deepStrictEqual(JSON.parse(byTopic('show/state').at(-1).text).words, last, 'the last state is the last effect');
    const statuses = byTopic('show/status').map((m) => Number(m.text));
    assert.ok(statuses.length >= 1 && statuses.every((v, i) => v <= 4 && (i === 0 || v > statuses[i - 1])), `${statuses}`);
    assert.deepStrictEqual(byTopic('show/availability').map((m) => m.text), ['online', 'offline']);

    // What a late subscriber (Home Assistant starting up) finds: retained.
    const late = await subscribe(broker, ['show/#', 'homeassistant/#']);
    try {
      await late.waitFor((m) => m.topic === 'show/state');
      await late.waitFor((m) => m.topic === 'homeassistant/sensor/show/status/config');
      await sleep(200);
      const retained = Object.fromEntries(late.messages.map((m) => [m.topic, m]));
      assert.ok(late.messages.every((m) => m.retain));
      assert.strictEqual(retained['show/availability'].text, 'offline');
      assert.deepStrictEqual(JSON.parse(retained['show/state'].text), { words: last, colours: last.map(css) });
      for (let i = 1; i <= 5; ++i) {
        const config = JSON.parse(retained[`homeassistant/sensor/show/colour${i}/config`].text);
        assert.strictEqual(config.state_topic, 'show/state');
        assert.strictEqual(config.value_template, `{{ value_json.colours[${i - 1}] }}`);
        assert.strictEqual(config.availability_topic, 'show/availability');
      }
    } finally {
      await late.end();
    }

    // sACN: each frame is a show effect as RGB from channel 7; the last is
    // the last effect.
    assert.deepStrictEqual(receiver.problems, []);
    const frames = receiver.packets;
    assert.ok(frames.length >= 10, `${frames.length} frames`);
    let previous = -1;
    for (const frame of frames) {
      assert.strictEqual(frame.universe, 2);
      assert.ok(frame.slots.subarray(0, 6).every((v) => v === 0) && frame.slots.subarray(21).every((v) => v === 0));
      const bytes = [...frame.slots.subarray(6, 21)];
      const index = [...SHOW].find(([key]) => rgbBytes(key.split(',').map(Number)).join() === bytes.join());
      assert.ok(index, `frame not of the show: ${bytes}`);
      assert.ok(index[1] === previous || forward(previous, index[1]), `frames in show order: ${previous} ${index[1]}`);
      previous = index[1];
    }
    assert.deepStrictEqual([...frames.at(-1).slots.subarray(6, 21)], rgbBytes(last));
  } finally {
    await sub.end();
    await receiver.close();
    await broker.dispose();
  }
});

test('the broker stopped and started again mid-show: reconnected, the latest state republished', {
  skip: noBroker,
}, async () => {
  const broker = await startBroker();
  const sub = await subscribe(broker, ['restart/#']);
  try {
    const bridge = startBridge(['--json', '--mqtt', `${broker.url}/restart`, '--mqtt-rate', '50',
      ...(isWindows ? ['--duration', '12'] : [])]);
    await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'connected');
    await sub.waitFor((m) => m.topic === 'restart/effect');
    await broker.stop();
    const lost = await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'disconnected');
    assert.ok(lost.retryInMs > 0);
    // A failed try or two while it is down, with a growing delay.
    await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'unreachable');
    // What the subscriber gets from here on came after the restart (the
    // bridge may publish before its 'connected' line reaches this test).
    const afterRestart = sub.messages.length;
    await broker.start();
    const back = await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'connected' && r.connects === 2);
    const retries = bridge.records.filter((r) => r.type === 'mqtt' && r.retryInMs !== undefined).map((r) => r.retryInMs);
    for (let i = 1; i < retries.length; ++i) assert.ok(retries[i] >= retries[i - 1], `backoff ${retries}`);
    assert.ok(back);
    // The subscriber reconnects on its own; the bridge's state comes again,
    // retained (so also for those who connect later).
    await sub.waitFor((m) => m.topic === 'restart/availability' && m.text === 'online' && sub.messages.indexOf(m) >= afterRestart);
    await sub.waitFor((m) => m.topic === 'restart/state' && sub.messages.indexOf(m) >= afterRestart);
    for (const signal of ending()) assert.ok(sendSignal(bridge.child, signal));
    const run = await bridge.done;
    assertCleanStop(run, isWindows ? 'duration' : 'SIGTERM');
    for (const m of sub.messages.filter((m) => m.topic === 'restart/effect')) showIndexOf(m.text);
    await sub.waitFor((m) => m.topic === 'restart/availability' && m.text === 'offline' && sub.messages.indexOf(m) >= afterRestart);
  } finally {
    await sub.end();
    await broker.dispose();
  }
});

test('a broker down at start is tried again until it is up; then the state is published', {
  skip: noBroker,
}, async () => {
  const broker = await startBroker({ started: false });
  try {
    const bridge = startBridge(['--json', '--mqtt', `${broker.url}/late`, ...(isWindows ? ['--duration', '10'] : [])]);
    const failed = await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'unreachable');
    assert.match(failed.error, /ECONNREFUSED/);
    await sleep(300);
    await broker.start();
    await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'connected');
    const sub = await subscribe(broker, ['late/#']);
    try {
      const state = await sub.waitFor((m) => m.topic === 'late/state');
      showIndexOf(state.text);
      for (const signal of ending('SIGINT')) assert.ok(sendSignal(bridge.child, signal));
      const run = await bridge.done;
      assertCleanStop(run, isWindows ? 'duration' : 'SIGINT');
      await sub.waitFor((m) => m.topic === 'late/availability' && m.text === 'offline');
    } finally {
      await sub.end();
    }
  } finally {
    await broker.dispose();
  }
});

// A run that connects to the broker and is then ended (SIGTERM; under wine,
// where no signal reaches node.exe, by --duration); checked to stop cleanly.
async function connectedRun(args, options) {
  const bridge = startBridge([...args, ...(isWindows ? ['--duration', '8'] : [])], options);
  await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'connected');
  for (const signal of ending()) assert.ok(sendSignal(bridge.child, signal));
  const run = await bridge.done;
  assertCleanStop(run, isWindows ? 'duration' : 'SIGTERM');
  return run;
}

test('a wrong password is one clear error and exit status 1, not a retry storm; the right one from a file works', {
  skip: noBroker,
}, async () => {
  const broker = await startBroker({ users: { bridge: 'right horse battery' } });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-credentials-'));
  try {
    const started = Date.now();
    const wrong = await startBridge(['--json', '--mqtt', `${broker.url}/auth`], {
      env: { LIGHTING_BROADCAST_MQTT_USERNAME: 'bridge', LIGHTING_BROADCAST_MQTT_PASSWORD: 'wrong staple' },
    }).done;
    assert.strictEqual(wrong.status, 1, `${wrong.stdout}\n${wrong.stderr}`);
    assert.ok(Date.now() - started < 15000);
    assert.match(wrong.stderr, /refused the connection: .*user name or password/);
    assert.deepStrictEqual(wrong.records.filter((r) => r.type === 'mqtt').map((r) => r.state), ['connecting', 'refused', 'closed']);
    assert.strictEqual(wrong.records[0].credentials, 'environment');
    assert.strictEqual(wrong.records.at(-1).reason, 'mqtt refused');
    assert.deepStrictEqual([wrong.record.Init, wrong.record.UnInit, wrong.record.callback], [1, 1, 'none']);
    assert.doesNotMatch(wrong.stdout + wrong.stderr, /staple|horse/, 'no password in the output');

    const file = path.join(dir, 'mqtt-credentials');
    fs.writeFileSync(file, 'bridge\nright horse battery\n', { mode: 0o600 });
    const right = await connectedRun(['--json', '--mqtt', `${broker.url}/auth`, '--mqtt-credentials', file]);
    assert.strictEqual(right.records[0].credentials, 'file');
    assert.doesNotMatch(right.stdout + right.stderr, /horse/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    await broker.dispose();
  }
});

test('DEBUG=* (MQTT.js and its packet writer printing their options and packets) shows no password; it still logs in', {
  skip: noBroker,
}, async () => {
  const broker = await startBroker({ users: { bridge: 'quiet staple' } });
  try {
    const run = await connectedRun(['--json', '--mqtt', `${broker.url}/debug`], {
      env: { DEBUG: '*', LIGHTING_BROADCAST_MQTT_USERNAME: 'bridge', LIGHTING_BROADCAST_MQTT_PASSWORD: 'quiet staple' },
    });
    assert.match(run.stderr, /mqttjs/, 'the debug output is there');
    assert.doesNotMatch(run.stdout + run.stderr, /quiet|staple/);
  } finally {
    await broker.dispose();
  }
});

test('killed outright: the broker publishes the last will, "offline", retained for those who come later', {
  skip: noBroker || (isWindows && 'a SIGKILL does not reach node.exe under wine'),
}, async () => {
  const broker = await startBroker();
  try {
    const bridge = startBridge(['--json', '--mqtt', `${broker.url}/will`]);
    await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'connected');
    const before = await subscribe(broker, ['will/availability']);
    try {
      await before.waitFor((m) => m.text === 'online');
    } finally {
      await before.end();
    }
    bridge.child.kill('SIGKILL');
    await bridge.done;
    const late = await subscribe(broker, ['will/availability']);
    try {
      const will = await late.waitFor((m) => m.text === 'offline');
      assert.ok(will.retain);
    } finally {
      await late.end();
    }
  } finally {
    await broker.dispose();
  }
});

test('Ctrl-C with --blackout-on-exit: the last frame is black, then the stream ends; --duration the same way', async () => {
  const port = await freePort('udp');
  const receiver = await receiveSacn(9, port);
  try {
    const sacn = ['--sacn', '9', '--sacn-unicast', '127.0.0.1', '--sacn-port', String(port), '--blackout-on-exit'];
    const cases = isWindows ? [['duration', ['--duration', '1']]] : [['SIGINT', []], ['duration', ['--duration', '1']]];
    for (const [reason, extra] of cases) {
      receiver.packets.length = 0;
      receiver.terminated.length = 0;
      const bridge = startBridge(['--json', ...sacn, ...extra]);
      await bridge.waitFor((r) => r.type === 'start');
      while (receiver.packets.length < 3) await sleep(20);
      if (reason === 'SIGINT') assert.ok(sendSignal(bridge.child, 'SIGINT'));
      const run = await bridge.done;
      assertCleanStop(run, reason);
      await sleep(100);
      const last = receiver.packets.at(-1);
      assert.ok(last.slots.every((v) => v === 0), `${reason}: black last`);
      assert.ok(receiver.packets.at(-2).slots.some((v) => v !== 0));
      // The three Stream_Terminated packets, after the black frame.
      assert.strictEqual(receiver.terminated.length, 3, reason);
      assert.ok(receiver.terminated.every((p) => p.at >= last.at && p.slots.every((v) => v === 0)), reason);
    }
  } finally {
    await receiver.close();
  }
});

test('an sACN host that does not resolve: one line naming it, exit status 1, the library let go', async () => {
  const run = await startBridge(['--json', '--sacn', '1', '--sacn-unicast', 'no-such-host.invalid']).done;
  assert.strictEqual(run.status, 1, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stderr, /^lighting-broadcast: cannot resolve the sACN host no-such-host\.invalid: \w+\n/);
  assert.strictEqual(run.records.at(-1).reason, 'sacn host');
  assert.deepStrictEqual([run.record.Init, run.record.UnInit, run.record.callback], [1, 1, 'none']);
});

test('no library is exit status 2 with the monitor\'s message; bad options are status 1 and touch nothing', async () => {
  const absent = await startBridge(['--json', '--sacn', '1', '--sacn-unicast', '127.0.0.1'], { library: 'absent', show: null }).done;
  assert.strictEqual(absent.status, 2, absent.stderr);
  assert.match(absent.stderr, /Init returned 998: the vendor library .* could not be loaded/);
  assert.strictEqual(absent.records.at(-1).type, 'error');

  const cases = [
    [[], /give --sacn, --artnet, --mqtt or --http/],
    [['--mqtt-password', 'x', '--mqtt', 'mqtt://127.0.0.1'], /never taken from the command line/],
    [['--mqtt', 'mqtt://someone:pw@127.0.0.1/x'], /--mqtt must not hold a user name or password/],
    [['--mqtt', 'mqtt://someone@127.0.0.1/x'], /--mqtt must not hold a user name or password/],
    [['--mqtt', 'mqtt://:pw@127.0.0.1/x'], /--mqtt must not hold a user name or password/],
    [['--sacn', '1:499'], /--sacn address must be a whole number from 1 to 498, not 499/],
    [['--sacn', '0'], /--sacn universe must be a whole number from 1 to 63999/],
    // Value errors name the flag typed, with the range of the one table.
    [['--sacn', '1', '--sacn-priority', '201'], /--sacn-priority must be a whole number from 0 to 200, not 201/],
    [['--sacn', '1', '--sacn-port', '0'], /--sacn-port must be a whole number from 1 to 65535/],
    [['--sacn', '1', '--fps', '0'], /--fps must be a number from 1 to 1000, not 0/],
    [['--sacn', '1', '--sacn-name', 'ü'.repeat(32)], /--sacn-name must fit in 63 bytes of UTF-8, not 64/],
    [['--mqtt', 'mqtt://127.0.0.1', '--mqtt-rate', 'fast'], /--mqtt-rate needs a number, not "fast"/],
    [['--mqtt', 'mqtt://127.0.0.1', '--mqtt-state-rate', '0'], /--mqtt-state-rate must be a number from 0.1 to 1000/],
    [['--mqtt', 'mqtt://127.0.0.1/a/+'], /--mqtt has the topic prefix "a\/\+", which must not hold \+, #/],
    [['--mqtt', 'mqtt://127.0.0.1', '--fps', '30'], /--fps needs --sacn/],
    [['--mqtt', 'mqtt://127.0.0.1', '--mqtt-credentials', '/nonexistent/file'], /cannot read the credentials file/],
    // A flag is never the value of the one before it.
    [['--mqtt', '--json'], /--mqtt needs a value, not the option "--json"/],
    [['--sacn', '1', '--sacn-unicast', '--json'], /--sacn-unicast needs a value, not the option "--json"/],
    // Value errors name the flag typed, not createBridge's setting.
    [['--mqtt', 'broker.local'], /--mqtt .*not a URL|--mqtt must start with mqtt:\/\//],
  ];
  for (const [args, message] of cases) {
    const run = await startBridge(args, { show: null }).done;
    assert.strictEqual(run.status, 1, `${args}: ${run.stderr}`);
    assert.match(run.stderr, message);
    assert.doesNotMatch(run.stderr, /pw@/);
    assert.doesNotMatch(run.stderr, /^lighting-broadcast: (sacn|mqtt)\.[a-z]/im, `${args}: names a setting, not a flag`);
    // Never the whole help: the reason and at most one line pointing at it.
    assert.doesNotMatch(run.stderr, /Usage:/);
    assert.ok(run.stderr.trim().split(/\r?\n/).length <= 2, `${args}: ${run.stderr}`);
    if (run.record) assert.strictEqual(run.record.Init, 0, `${args}: Init not called`);
  }
});

test('--help names the ways to the library and to the simulator; help bridge says the same', async () => {
  for (const args of [['--help'], ['-h']]) {
    const run = await startBridge(args, { show: null }).done;
    assert.strictEqual(run.status, 0, run.stderr);
    for (const text of ['Usage: lighting-broadcast bridge', '--library <path>', 'LIGHTING_BROADCAST_LIBRARY=<absolute path>',
      '--output <file>', 'BROADCAST_SIMULATOR_SHOW', 'build/simulator/full/', 'LIGHTING_BROADCAST_MQTT_USERNAME']) {
      assert.ok(run.stdout.includes(text), text);
    }
  }
});

test('--library names the file and --output takes the JSON lines, as for the monitor', async () => {
  const port = await freePort('udp');
  const receiver = await receiveSacn(3, port);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bridge-output-'));
  try {
    const file = path.join(libraryDir('full'), config.libraryFile);
    const out = path.join(dir, 'bridge.jsonl');
    // The search would find nothing: the folder searched is empty.
    const run = await startBridge(['--library', file, '--output', out, '--count', '30',
      '--sacn', '3', '--sacn-unicast', '127.0.0.1', '--sacn-port', String(port)], { library: 'absent' }).done;
    assert.strictEqual(run.status, 0, run.stderr);
    assert.strictEqual(run.stdout, '', 'standard output keeps only the addon\'s lines');
    const records = fs.readFileSync(out, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    assert.deepStrictEqual([records[0].type, records.at(-1).type, records.at(-1).reason, records.at(-1).events],
      ['start', 'stop', 'count', 30]);
    assert.ok(receiver.packets.length > 0, 'frames were sent');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    await receiver.close();
  }
});

test('a --duration past the longest Node.js timer does not stop the bridge at once', async () => {
  const port = await freePort('udp');
  const receiver = await receiveSacn(4, port);
  try {
    const run = await startBridge(['--json', '--duration', '2592000', '--count', '8',
      '--sacn', '4', '--sacn-unicast', '127.0.0.1', '--sacn-port', String(port)]).done;
    assertCleanStop(run, 'count');
    assert.doesNotMatch(run.stderr, /TimeoutOverflowWarning/);
  } finally {
    await receiver.close();
  }
});

test('a closed standard output ends the bridge as a stop does: "offline" published, exit status 0', {
  skip: noBroker,
}, async () => {
  const broker = await startBroker();
  const sub = await subscribe(broker, ['closed/#']);
  try {
    const bridge = startBridge(['--json', '--mqtt', `${broker.url}/closed`]);
    bridge.child.stdout.on('error', () => {});
    await bridge.waitFor((r) => r.type === 'mqtt' && r.state === 'connected');
    await sub.waitFor((m) => m.topic === 'closed/availability' && m.text === 'online');
    // Like `| head`: the reader goes; the next progress line meets a closed pipe.
    bridge.child.stdout.destroy();
    const run = await bridge.done;
    assert.strictEqual(run.status, 0, run.stderr);
    assert.doesNotMatch(run.stderr, /EPIPE|Error/);
    assert.deepStrictEqual(
      [run.record.Init, run.record.RegisterEventNotification, run.record.UnRegisterEventNotification, run.record.UnInit],
      [1, 1, 1, 1]);
    await sub.waitFor((m) => m.topic === 'closed/availability' && m.text === 'offline');
  } finally {
    await sub.end();
    await broker.dispose();
  }
});
