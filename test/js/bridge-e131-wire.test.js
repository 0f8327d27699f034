'use strict';
// The bridge's sACN packets as Wireshark reads them: a loopback capture
// (tshark -i lo, tshark-capture.js) started by the test and decoded by
// Wireshark's own E1.31 dissector, for a table of cases: source names ASCII
// and not, at the limit of 63 bytes, and cut when longer (never inside a
// character); priorities 0, 100 and 200; universes 1 and 63999; start
// addresses 1 and 498; the blackout frame and the three Stream_Terminated
// packets when a bridge stops; sequence numbers across their wrap. Every
// packet is the 638 bytes of the standard's layout.
//
// Capturing needs root and tshark (scripts/packages.sh installs it); CI
// has both and must run this.
const test = require('node:test');
const assert = require('node:assert');
const dgram = require('node:dgram');
const { EventEmitter } = require('node:events');

const { createBridge } = require('lighting-broadcast-bridge');
const { createPacket } = require('../../packages/bridge/lib/e131');
const { freePort, sleep } = require('./bridge-helpers');
const { captureSkip, captureUdp } = require('./tshark-capture');

const skip = captureSkip();

const FIELDS = ['acn.cid', 'udp.length', 'acn.dmx.universe', 'acn.dmx.priority', 'acn.dmx.source_name', 'acn.dmx.option_s',
  'acn.dmx.seq_number', 'acn.dmx.count', '_ws.malformed', 'acn.dmx.data'];
// The ACN dissector is heuristic (off by default); its DMX data needs a
// preference, here shown as hex with zeros.
const DISSECT = ['--enable-heuristic', 'acn', '-o', 'acn.dmx_enable:TRUE', '-o', 'acn.dmx_display_view:Hex',
  '-o', 'acn.dmx_display_zeros:TRUE', '-o', 'acn.dmx_display_leading_zeros:TRUE'];

// A captured packet's fields, as Wireshark's E1.31 dissector read them.
function packetOf([cid, udpLength, universe, priority, sourceName, terminated, sequence, count, malformed, data = '']) {
  // The data: rows "001-020: 00 FF ... | ..." after a header row of column
  // numbers; the values in order are the slots from 1 on.
  const slots = data.split(',').filter((row) => row.includes(':'))
    .flatMap((row) => row.slice(row.indexOf(':') + 1).split(/[\s|]+/).filter(Boolean).map((hex) => parseInt(hex, 16)));
  return {
    cid, udpLength: Number(udpLength), universe: Number(universe), priority: Number(priority), sourceName,
    terminated: terminated === '1' || terminated === 'True', sequence: Number(sequence), count: Number(count), malformed,
    slots,
  };
}

const cidOf = (n) => Buffer.alloc(16, n);
const cidText = (n) => cidOf(n).toString('hex').replace(/^(.{8})(.{4})(.{4})(.{4})/, '$1-$2-$3-$4-');
const WORDS = [0x000000ff, 0x0000ff00, 0x00ff0000, 0x00123456, 0x00abcdef];
const RGB = [0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0x56, 0x34, 0x12, 0xef, 0xcd, 0xab];

// The bridge's cases: one effect, then close(). `name` undefined: the default.
const CASES = [
  { what: 'the default name, priority and start address; universe 1', universe: 1,
    expect: { sourceName: 'lighting-broadcast', priority: 100, address: 1 } },
  { what: 'a UTF-8 name, priority 0, universe 63999, address 498', universe: 63999, sourceName: 'Bühne', priority: 0, address: 498,
    expect: { sourceName: 'Bühne', priority: 0, address: 498 } },
  { what: '63 bytes of three-byte characters, priority 200', universe: 7, sourceName: '€'.repeat(21), priority: 200, address: 100,
    expect: { sourceName: '€'.repeat(21), priority: 200, address: 100 } },
  { what: '63 ASCII bytes, priority 100 given', universe: 2, sourceName: 'x'.repeat(63), priority: 100,
    expect: { sourceName: 'x'.repeat(63), priority: 100, address: 1 } },
  { what: 'with blackout on exit: the black frame, then the terminated packets', universe: 3, blackoutOnExit: true,
    expect: { sourceName: 'lighting-broadcast', priority: 100, address: 1, blackout: true } },
];

test('Wireshark reads every case as sent: names, priorities, universes, addresses, the end of the stream, the wrap', {
  skip, timeout: 120000,
}, async () => {
  const port = await freePort('udp');
  const rows = await captureUdp(port, FIELDS, async () => {
    for (const [i, c] of CASES.entries()) {
      const source = new EventEmitter();
      const sacn = { universe: c.universe, unicast: '127.0.0.1', port, cid: cidOf(i + 1) };
      for (const key of ['sourceName', 'priority', 'address']) if (c[key] !== undefined) sacn[key] = c[key];
      const bridge = createBridge({ source, sacn, blackoutOnExit: c.blackoutOnExit === true });
      source.emit('effect', {}, WORDS);
      const deadline = Date.now() + 10000;
      while (bridge.stats().sacn.frames === 0 && Date.now() < deadline) await sleep(5);
      await bridge.close();
    }
    // The sequence wrap: over 256 frames from one source.
    const wrap = new EventEmitter();
    const wrapping = createBridge({ source: wrap, sacn: { universe: 5, unicast: '127.0.0.1', port, fps: 1000, cid: cidOf(100) } });
    for (let n = 1; wrapping.stats().sacn.frames < 300; ++n) {
      wrap.emit('effect', {}, [n, 0, 0, 0, 0]);
      await sleep(1);
    }
    await wrapping.close();
    // Longer names, as the packet writer cuts them (the options refuse
    // them before a bridge starts): never inside a character.
    const socket = dgram.createSocket('udp4');
    for (const [n, sourceName] of [[101, 'ü'.repeat(32)], [102, `${'€'.repeat(21)}a`], [103, `a${'€'.repeat(21)}`]]) {
      const packet = createPacket({ cid: cidOf(n), sourceName, priority: 100, universe: 9 });
      await new Promise((resolve, reject) => socket.send(packet.frame(0), port, '127.0.0.1', (e) => (e ? reject(e) : resolve())));
    }
    socket.close();
  }, DISSECT);
  const packets = rows.map(packetOf);

  for (const p of packets) {
    assert.strictEqual(p.udpLength, 8 + 638, 'a 638-byte E1.31 packet');
    assert.strictEqual(p.count, 513, 'the start code and 512 slots');
    assert.strictEqual(p.slots.length, 512);
    assert.strictEqual(p.malformed, '');
  }
  const from = (n) => packets.filter((p) => p.cid === cidText(n));
  for (const [i, c] of CASES.entries()) {
    const seen = from(i + 1);
    const frames = seen.filter((p) => !p.terminated);
    const ends = seen.filter((p) => p.terminated);
    assert.ok(frames.length >= 1, `${c.what}: ${seen.length} packets`);
    for (const p of seen) {
      assert.deepStrictEqual([p.universe, p.priority, p.sourceName], [c.universe, c.expect.priority, c.expect.sourceName], c.what);
    }
    const expected = new Array(512).fill(0);
    expected.splice(c.expect.address - 1, 15, ...RGB);
    assert.deepStrictEqual(frames[0].slots, expected, `${c.what}: the slots`);
    const last = frames.at(-1);
    if (c.expect.blackout) assert.ok(last.slots.every((v) => v === 0), `${c.what}: black last`);
    else assert.deepStrictEqual(last.slots, expected);
    // The stream ends with three terminated packets and nothing after them,
    // the sequence going on by one.
    assert.strictEqual(ends.length, 3, `${c.what}: ${ends.length} terminated packets`);
    assert.deepStrictEqual(seen.slice(-3), ends, `${c.what}: the terminated packets come last`);
    for (let k = 1; k < seen.length; ++k) assert.strictEqual(seen[k].sequence, (seen[k - 1].sequence + 1) % 256, c.what);
  }

  const wrapped = from(100);
  assert.ok(wrapped.length >= 303, `${wrapped.length} packets`);
  for (let k = 1; k < wrapped.length; ++k) {
    assert.strictEqual(wrapped[k].sequence, (wrapped[k - 1].sequence + 1) % 256, `packet ${k}`);
  }
  assert.ok(wrapped.some((p) => p.sequence === 255) && wrapped.some((p, k) => k > 0 && p.sequence === 0));

  assert.deepStrictEqual([101, 102, 103].map((n) => from(n).map((p) => p.sourceName)),
    [['ü'.repeat(31)], ['€'.repeat(21)], [`a${'€'.repeat(20)}`]]);
});
