'use strict';
// The bridge's Art-Net output, read by two decoders nobody here wrote:
// Wireshark's Art-Net dissector on a loopback capture, and the npm package
// dmxnet's receiver as a real peer. The broadcast default is checked only
// inside a network namespace of the test's own with only lo up.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const { EventEmitter } = require('node:events');
const path = require('node:path');
const readline = require('node:readline');

const { ArtNetOutput, localBroadcast } = require('../../packages/bridge/lib/artnet-output');
const { LatestState } = require('../../packages/bridge/lib/latest');
const { createBridge } = require('lighting-broadcast-bridge');
const { freePort, inNamespace, namespaceSkip, sleep } = require('./bridge-helpers');
const { captureSkip, captureUdp } = require('./tshark-capture');

const PEER = path.join(__dirname, 'dmxnet-peer.js');
const NAMESPACE_CHILD = path.join(__dirname, 'artnet-namespace-child.js');

function output(config, state = new LatestState()) {
  return new ArtNetOutput({
    universe: 0, host: '127.0.0.1', port: 6454, fps: 40, keepAliveMs: 800,
    pixels: 5, layout: 'spread', reverse: false, address: 1, brightness: 100, gamma: 1, ...config,
  }, state, 'bgr');
}

async function until(predicate, what, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`no ${what} after ${ms} ms`);
    await sleep(5);
  }
}

// The strip as the test expects it, written out plainly: pixel i of a
// spread strip of n shows zone floor(i * 5 / n).
function expectedUniverses(n, rgbOfZone) {
  const universes = [];
  for (let first = 0; first < n; first += 170) {
    const slots = new Array(512).fill(0);
    for (let i = first; i < Math.min(n, first + 170); ++i) {
      slots.splice(3 * (i - first), 3, ...rgbOfZone[Math.floor((i * 5) / n)]);
    }
    universes.push(Buffer.from(slots).toString('hex'));
  }
  return universes;
}

test('ArtDmx as Wireshark reads it: every universe of the strip each tick, own sequence numbers, blackout last',
  { skip: captureSkip(), timeout: 30000 }, async () => {
    const port = await freePort('udp');
    const state = new LatestState();
    const out = output({ universe: 300, port, pixels: 400 }, state);
    const shows = [
      [0x0000ff, 0x00ff00, 0xff0000, 0x00ffff, 0xffffff],
      [0x102030, 0x405060, 0x708090, 0xa0b0c0, 0xd0e0f0],
    ];
    const fields = ['artnet.header.opcode', 'artnet.header.protver', 'artnet.output.universe', 'artnet.output.sequence',
      'artnet.output.length', 'dmx_chan.data_filter'];
    const rows = await captureUdp(port, fields, async () => {
      await out.start();
      for (const words of shows) {
        state.effect(words);
        const frames = out.frames;
        await until(() => out.frames > frames, 'frame');
      }
      await out.close({ blackout: true });
    }, ['-d', `udp.port==${port},artnet`]);
    const rgb = (words) => words.map((w) => [w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff]);
    const expected = [
      ...shows.map((words) => expectedUniverses(400, rgb(words))),
      expectedUniverses(400, rgb([0, 0, 0, 0, 0])),
    ];
    assert.strictEqual(rows.length, 3 * expected.length, `three universes a frame: ${rows.length} packets`);
    // Each universe's packets in order (the universes of one tick may pass
    // each other on the way: Deno's sends do).
    for (let u = 0; u < 3; ++u) {
      const mine = rows.filter((row) => row[2] === String(300 + u));
      assert.strictEqual(mine.length, expected.length, `universe ${300 + u}`);
      mine.forEach(([opcode, protver, universe, sequence, length, data], frame) => {
        assert.deepStrictEqual([opcode, protver, universe, sequence, length],
          ['0x5000', '14', String(300 + u), String(frame + 1), '512'], `universe ${300 + u}, packet ${frame}`);
        assert.strictEqual(data, expected[frame][u], `frame ${frame}, universe ${300 + u}`);
      });
    }
  });

// dmxnet in a child process of its own, printing what it takes.
async function startPeer(port, universes) {
  const child = spawn(process.execPath, [PEER, String(port), ...universes.map(String)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const frames = [];
  let ready;
  const isReady = new Promise((resolve) => { ready = resolve; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (line === 'ready') ready();
    else frames.push(JSON.parse(line));
  });
  let timer;
  const late = new Promise((resolve, reject) => { timer = setTimeout(() => reject(new Error('dmxnet did not start')), 10000); });
  await Promise.race([isReady, late]).finally(() => clearTimeout(timer));
  return { frames, stop: () => child.kill() };
}

test('dmxnet takes the strip, dimmed and gamma-corrected, on a 15-bit Port-Address', { timeout: 30000 }, async () => {
  const port = await freePort('udp');
  // Net 1, sub-net 2, universe 15, and the one after it (sub-net 3, universe 0).
  const universe = (1 << 8) | (2 << 4) | 15;
  const peer = await startPeer(port, [universe, universe + 1]);
  const source = new EventEmitter();
  const bridge = createBridge({ source, artnet: { universe, host: 'localhost', port }, pixels: 180, layout: 'repeat',
    brightness: 50, gamma: 2.2 });
  try {
    await bridge.ready();
    assert.deepStrictEqual(bridge.targets.artnet, { universe, universes: 2, address: 1, destination: 'localhost', port, fps: 40 });
    source.emit('effect', {}, [0x0000ff, 0x00ff00, 0xff0000, 0x808080, 0x000000]);
    await until(() => peer.frames.filter((f) => f.universe === universe + 1).length > 0, 'ArtDmx at dmxnet');
  } finally {
    await bridge.close();
    peer.stop();
  }
  // 255 -> 128 at half brightness; 128 -> round(255 * (128/255)^2.2 / 2) = 28.
  const five = [128, 0, 0, 0, 128, 0, 0, 0, 128, 28, 28, 28, 0, 0, 0];
  const first = peer.frames.find((f) => f.universe === universe).data;
  const second = peer.frames.find((f) => f.universe === universe + 1).data;
  assert.strictEqual(first.length, 512);
  assert.deepStrictEqual(first.slice(0, 510), Array.from({ length: 34 }, () => five).flat());
  assert.deepStrictEqual(second.slice(0, 30), [...five, ...five]);
  assert.ok(second.slice(30).every((v) => v === 0));
});

test('the broadcast address of the first network that is not loopback', () => {
  const lo = { address: '127.0.0.1', netmask: '255.0.0.0', family: 'IPv4', internal: true };
  const cases = [
    [{ lo: [lo] }, '127.255.255.255'],
    [{ lo: [lo], eth0: [{ address: '192.168.1.23', netmask: '255.255.255.0', family: 'IPv4', internal: false }] },
      '192.168.1.255'],
    [{ eth0: [{ address: 'fe80::1', netmask: 'ffff:ffff:ffff:ffff::', family: 'IPv6', internal: false },
      { address: '10.1.2.3', netmask: '255.255.240.0', family: 'IPv4', internal: false }] }, '10.1.15.255'],
    [{ wg0: [{ address: '2.0.0.7', netmask: '255.0.0.0', family: 4, internal: false }] }, '2.255.255.255'],
    [{}, '127.255.255.255'],
  ];
  for (const [interfaces, broadcast] of cases) assert.strictEqual(localBroadcast(interfaces), broadcast);
});

test('with no host, ArtDmx goes to the local network\'s broadcast address (a namespace with only lo)',
  { skip: namespaceSkip(), timeout: 30000 }, async () => {
    const child = inNamespace('ip link set lo up', NAMESPACE_CHILD);
    assert.strictEqual(child.status, 0, child.stderr);
    const report = JSON.parse(child.stdout.trim().split('\n').pop());
    assert.deepStrictEqual(report, { destination: '127.255.255.255', interfaces: ['lo'], universe: 5,
      data: [255, 0, 0, 0, 255, 0, 0, 0, 255] });
  });

test('Art-Net options that cannot work are refused by name', () => {
  const source = new EventEmitter();
  const cases = [
    [{ artnet: { universe: 32768 } }, /artnet.universe must be a whole number from 0 to 32767/],
    [{ artnet: { universe: 32767 }, pixels: 171 }, /171 pixels from artnet.universe 32767 take 2 universes/],
    [{ artnet: 0, pixels: 0 }, /pixels must be a whole number from 1/],
    [{ artnet: 0, layout: 'zigzag' }, /layout must be 'spread' or 'repeat'/],
    [{ artnet: 0, brightness: 101 }, /brightness must be a number from 0 to 100/],
    [{ artnet: 0, gamma: 0.5 }, /gamma must be a number from 1 to 3/],
    [{ artnet: { universe: 0, host: '' } }, /artnet.host must be a non-empty string/],
  ];
  for (const [options, message] of cases) assert.throws(() => createBridge({ source, ...options }), message);
});

test('a host that does not resolve: ready() rejects and the bridge closes cleanly', { timeout: 30000 }, async () => {
  const source = new EventEmitter();
  const bridge = createBridge({ source, artnet: { universe: 0, host: 'no-such-host.invalid' } });
  const errors = [];
  bridge.on('error', (error) => errors.push(error));
  await assert.rejects(bridge.ready(), { code: 'ERR_LIGHTING_BROADCAST_ARTNET_HOST',
    message: /^cannot resolve the Art-Net host no-such-host.invalid: (ENOTFOUND|EAI_AGAIN)/ });
  await bridge.close();
  assert.strictEqual(errors.length, 1);
});
