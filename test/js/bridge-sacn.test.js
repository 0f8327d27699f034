'use strict';
// The bridge's sACN output, received by sacn's own Receiver on 127.0.0.1:
// universe, start address, RGB order, source name and priority, sequence
// numbers, the frame rate cap, keep-alive while idle and the blackout frame.
// Events come from a plain EventEmitter standing in for the package's.
const test = require('node:test');
const assert = require('node:assert');
const dns = require('node:dns');
const { EventEmitter } = require('node:events');
const net = require('node:net');

const { createBridge } = require('lighting-broadcast-bridge');
const { freePort, inNamespace, namespaceSkip, receiveSacn, sleep } = require('./bridge-helpers');

const effect = (source, words) => source.emit('effect', {}, words);

// A bridge to a receiver of its own; `run(source, bridge, receiver)`.
async function withSacn(sacnOptions, run, bridgeOptions = {}) {
  const port = await freePort('udp');
  const universe = sacnOptions.universe ?? 1;
  const receiver = await receiveSacn(universe, port);
  const source = new EventEmitter();
  const bridge = createBridge({ source, sacn: { universe, unicast: '127.0.0.1', port, ...sacnOptions }, ...bridgeOptions });
  try {
    await run(source, bridge, receiver);
  } finally {
    await bridge.close({ blackout: false });
    await receiver.close();
  }
  assert.deepStrictEqual(receiver.problems, []);
  return receiver;
}

async function until(predicate, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`not so after ${ms} ms`);
    await sleep(5);
  }
}

test('CL1..CL5 as red, green, blue from the start address; the other slots stay 0', async () => {
  const cases = [
    { order: 'bgr', words: [0x000000ff, 0x0000ff00, 0x00ff0000, 0x00123456, 0xff0a0b0c],
      rgb: [0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0x56, 0x34, 0x12, 0x0c, 0x0b, 0x0a] },
    { order: 'rgb', words: [0x000000ff, 0x0000ff00, 0x00ff0000, 0x00123456, 0xff0a0b0c],
      rgb: [0, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0, 0x12, 0x34, 0x56, 0x0a, 0x0b, 0x0c] },
  ];
  for (const { order, words, rgb } of cases) {
    for (const [universe, address] of [[1, 1], [7, 100], [63999, 498]]) {
      await withSacn({ universe, address, sourceName: 'bench rig 2', priority: 150 }, async (source, bridge, receiver) => {
        effect(source, words);
        await until(() => receiver.packets.length >= 1);
        const packet = receiver.packets[0];
        assert.strictEqual(packet.universe, universe);
        assert.strictEqual(packet.sourceName, 'bench rig 2');
        assert.strictEqual(packet.priority, 150);
        assert.strictEqual(packet.slots.length, 512);
        const expected = Buffer.alloc(512);
        Buffer.from(rgb).copy(expected, address - 1);
        assert.deepStrictEqual([...packet.slots], [...expected], `${order} universe ${universe} address ${address}`);
      }, { order });
    }
  }
});

test('nothing is sent before the first effect; status events send nothing', async () => {
  await withSacn({ fps: 100, keepAliveMs: 50 }, async (source, bridge, receiver) => {
    source.emit('status', 5);
    await sleep(300);
    assert.strictEqual(receiver.packets.length, 0);
    effect(source, [1, 2, 3, 4, 5]);
    await until(() => receiver.packets.length >= 1);
  });
});

test('sequence numbers count up by one from frame to frame and wrap after 255', async () => {
  await withSacn({ fps: 1000 }, async (source, bridge, receiver) => {
    let n = 0;
    const feeder = setInterval(() => effect(source, [n++, 0, 0, 0, 0]), 1);
    try {
      await until(() => receiver.packets.length >= 300, 20000);
    } finally {
      clearInterval(feeder);
    }
    const seqs = receiver.packets.map((p) => p.sequence);
    for (let i = 1; i < seqs.length; ++i) assert.strictEqual(seqs[i], (seqs[i - 1] + 1) % 256, `frame ${i}: ${seqs.slice(0, i + 1)}`);
    assert.ok(seqs.includes(255) && seqs.includes(0));
  });
});

test('the frame rate is capped: 2000 events a second at --fps 20 give about 20 frames, the latest colours last', async () => {
  const fps = 20;
  await withSacn({ fps }, async (source, bridge, receiver) => {
    let n = 0;
    const started = performance.now();
    await new Promise((resolve) => {
      const feeder = setInterval(() => {
        for (let i = 0; i < 4; ++i) effect(source, [++n, n, n, n, n]);
        if (performance.now() - started >= 1000) {
          clearInterval(feeder);
          resolve();
        }
      }, 2);
    });
    const seconds = (performance.now() - started) / 1000;
    await sleep(200);
    const frames = receiver.packets.filter((p) => p.at - receiver.packets[0].at < seconds * 1000);
    // One frame per tick at most: never more than the rate allows.
    assert.ok(frames.length <= Math.ceil(seconds * fps) + 1, `${frames.length} frames in ${seconds} s`);
    assert.ok(frames.length >= 5, `${frames.length} frames in ${seconds} s`);
    for (let i = 1; i < frames.length; ++i) {
      assert.ok(frames[i].at - frames[i - 1].at >= (1000 / fps) * 0.7, `gap ${frames[i].at - frames[i - 1].at} ms`);
    }
    assert.ok(n > 1000, `${n} events`);
    const last = receiver.packets[receiver.packets.length - 1];
    assert.strictEqual(last.slots[0], n & 0xff, 'the last frame holds the last event');
    assert.strictEqual(bridge.stats().effects, n);
  });
});

test('while idle the last frame is repeated as a keep-alive, no more often than that', async () => {
  const keepAliveMs = 300;
  await withSacn({ fps: 40, keepAliveMs }, async (source, bridge, receiver) => {
    effect(source, [0x00336699, 0, 0, 0, 0]);
    await sleep(keepAliveMs * 4 + 150);
    // The same colours again are no change either.
    effect(source, [0x00336699, 0, 0, 0, 0]);
    await sleep(keepAliveMs + 100);
    const packets = receiver.packets;
    assert.ok(packets.length >= 5 && packets.length <= 7, `${packets.length} frames`);
    for (const p of packets) assert.deepStrictEqual([...p.slots.subarray(0, 3)], [0x99, 0x66, 0x33]);
    for (let i = 1; i < packets.length; ++i) {
      const gap = packets[i].at - packets[i - 1].at;
      assert.ok(gap >= keepAliveMs * 0.9, `gap ${gap} ms`);
    }
    assert.strictEqual(bridge.stats().sacn.keepAlives, packets.length - 1);
  });
});

test('close({ blackout: true }) sends the fifteen slots at 0 as its last frame', async () => {
  const port = await freePort('udp');
  const receiver = await receiveSacn(3, port);
  const source = new EventEmitter();
  const bridge = createBridge({ source, sacn: { universe: 3, address: 10, unicast: '127.0.0.1', port }, blackoutOnExit: true });
  effect(source, [0xffffff, 0xffffff, 0xffffff, 0xffffff, 0xffffff]);
  await until(() => receiver.packets.length >= 1);
  await bridge.close();
  // After close, events change nothing.
  effect(source, [1, 1, 1, 1, 1]);
  await until(() => receiver.packets.some((p) => p.slots.every((v) => v === 0)));
  await sleep(100);
  await receiver.close();
  const last = receiver.packets[receiver.packets.length - 1];
  assert.ok(last.slots.every((v) => v === 0));
  assert.strictEqual(last.sequence, (receiver.packets[receiver.packets.length - 2].sequence + 1) % 256);
  assert.strictEqual(source.listenerCount('effect'), 0);
  assert.strictEqual(bridge.stats().effects, 1);
});

// dns.lookup as the sACN output calls it, answered by `answer(host, n)` (an
// address, or an Error), counted.
// (The socket's own look-ups of address literals go to the real one.)
// `run(calls)` runs with it in place.
async function withFakeLookup(answer, run) {
  const calls = [];
  const real = dns.lookup;
  dns.lookup = (host, options, callback, ...rest) => {
    if (net.isIP(host) !== 0) return real.call(dns, host, options, callback, ...rest);
    calls.push(host);
    const result = answer(host, calls.length);
    setImmediate(() => (result instanceof Error ? callback(result) : callback(null, result, 4)));
    return undefined;
  };
  try {
    await run(calls);
  } finally {
    dns.lookup = real;
  }
}

test('a unicast host name is looked up once, and again only after a send fails', { timeout: 30000 }, async () => {
  const port = await freePort('udp');
  const receiver = await receiveSacn(1, port);
  // First an address that refuses the send (broadcast, without the socket's
  // broadcast option: the kernel refuses it, nothing leaves), then loopback.
  await withFakeLookup((host, n) => (n === 1 ? '255.255.255.255' : '127.0.0.1'), async (calls) => {
    const source = new EventEmitter();
    const bridge = createBridge({ source, sacn: { universe: 1, unicast: 'lights.example', port, fps: 200 } });
    const states = [];
    bridge.on('sacn', (info) => states.push(info.state));
    try {
      for (let n = 1; receiver.packets.length < 50; ++n) {
        effect(source, [n, 0, 0, 0, 0]);
        await sleep(2);
        if (n > 5000) assert.fail(`${receiver.packets.length} packets, lookups ${calls.length}, ${states}`);
      }
    } finally {
      await bridge.close();
      await receiver.close();
    }
    assert.deepStrictEqual(calls, ['lights.example', 'lights.example']);
    assert.deepStrictEqual(states.slice(0, 2), ['failing', 'sending']);
    assert.ok(bridge.stats().sacn.errors >= 1);
  });
});

test('a unicast host that does not resolve at start: one error naming it; nothing sent', { timeout: 30000 }, async () => {
  const notFound = () => Object.assign(new Error('getaddrinfo ENOTFOUND'), { code: 'ENOTFOUND' });
  await withFakeLookup(notFound, async (calls) => {
    const source = new EventEmitter();
    const bridge = createBridge({ source, sacn: { universe: 1, unicast: 'no-such-host.invalid' } });
    effect(source, [1, 2, 3, 4, 5]);
    const error = await new Promise((resolve) => bridge.once('error', resolve));
    await bridge.close();
    assert.strictEqual(error.code, 'ERR_LIGHTING_BROADCAST_SACN_HOST');
    assert.match(error.message, /cannot resolve the sACN host no-such-host\.invalid: ENOTFOUND/);
    assert.deepStrictEqual(calls, ['no-such-host.invalid']);
    assert.strictEqual(bridge.stats().sacn.frames, 0);
  });
});

test('with no unicast host, to the universe\'s multicast group on port 5568 (a namespace with only lo)', {
  skip: namespaceSkip(), timeout: 30000,
}, () => {
  const child = inNamespace('ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo',
    require.resolve('./sacn-namespace-child.js'));
  assert.strictEqual(child.status, 0, `${child.error ?? ''}${child.stderr}`);
  const report = JSON.parse(child.stdout.trim().split('\n').pop());
  assert.deepStrictEqual(report, { destination: '239.255.2.5', port: 5568, interfaces: ['lo'], bytes: 638,
    slots: [255, 0, 0, 0, 255, 0, 0, 0, 255] });
});

test('bad options are a clear error and start nothing', () => {
  const source = new EventEmitter();
  const cases = [
    [{}, /needs at least one of sacn, artnet, mqtt and http/],
    [{ sacn: { universe: 0 } }, /sacn.universe must be a whole number from 1 to 63999/],
    [{ sacn: { universe: 64000 } }, /sacn.universe/],
    [{ sacn: { universe: 1, address: 499 } }, /sacn.address must be a whole number from 1 to 498/],
    [{ sacn: { universe: 1, priority: 201 } }, /sacn.priority/],
    [{ sacn: { universe: 1, fps: 0 } }, /sacn.fps/],
    [{ sacn: { universe: 1, sourceName: 'x'.repeat(64) } }, /63 bytes/],
    [{ sacn: { universe: 1 }, colour: 'x' }, /unknown option colour/],
    [{ sacn: { universe: 1 }, order: 'grb' }, /order must be/],
    [{ mqtt: 'ws://127.0.0.1' }, /mqtt:\/\/ or mqtts:\/\//],
    [{ mqtt: 'mqtt://user:secret@127.0.0.1/x' }, /mqtt.url must not hold a user name or password/],
    [{ mqtt: 'mqtt://secret@127.0.0.1/x' }, /mqtt.url must not hold a user name or password/],
    [{ mqtt: 'mqtt://:secret@127.0.0.1/x' }, /mqtt.url must not hold a user name or password/],
    [{ mqtt: { url: 'mqtt://127.0.0.1', stateRate: 0 } }, /mqtt.stateRate must be a number from 0.1 to 1000/],
    [{ sacn: { universe: 1, priority: -1 } }, /sacn.priority must be a whole number from 0 to 200, not -1/],
    [{ sacn: { universe: 1, sourceName: '€'.repeat(21) + 'a' } }, /sacn.sourceName must fit in 63 bytes of UTF-8, not 64/],
    [{ mqtt: 'mqtt://127.0.0.1/a/+/b' }, /must not hold \+, #/],
    [{ mqtt: { url: 'mqtt://127.0.0.1', password: 'p' } }, /needs mqtt.username/],
    [{ mqtt: { url: 'mqtt://127.0.0.1', ca: 'PEM' } }, /needs an mqtts:\/\/ URL/],
    [{ mqtt: { url: 'mqtt://127.0.0.1', rate: 0 } }, /mqtt.rate/],
  ];
  for (const [options, message] of cases) {
    assert.throws(() => createBridge({ source, ...options }), message, JSON.stringify(options));
    // The secret never shows in the message.
    try {
      createBridge({ source, ...options });
    } catch (error) {
      assert.doesNotMatch(error.message, /secret/);
    }
  }
  assert.strictEqual(source.listenerCount('effect'), 0);
});
