'use strict';
// A strip on sACN, as Wireshark's E1.31 dissector reads it on a loopback
// capture: every universe of the strip in each tick with its own sequence
// numbers, the pixels laid out from the start address, dimmed and gamma-
// corrected, then the blackout frame and each universe's end of stream.
const test = require('node:test');
const assert = require('node:assert');
const { EventEmitter } = require('node:events');

const { createBridge } = require('lighting-broadcast-bridge');
const { freePort, sleep } = require('./bridge-helpers');
const { captureSkip, captureUdp } = require('./tshark-capture');

async function until(predicate, what, ms = 5000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`no ${what} after ${ms} ms`);
    await sleep(5);
  }
}

test('sACN: a 200-pixel strip from address 4 over universes 63998 and 63999', { skip: captureSkip(), timeout: 30000 }, async () => {
  const port = await freePort('udp');
  const source = new EventEmitter();
  const words = [0x0000ff, 0x00ff00, 0xff0000, 0x808080, 0xffffff];
  const rows = await captureUdp(port, ['acn.dmx.universe', 'acn.dmx.seq_number', 'acn.dmx.option_s', 'acn.dmx.data'], async () => {
    const bridge = createBridge({ source, sacn: { universe: 63998, address: 4, unicast: '127.0.0.1', port }, pixels: 200,
      layout: 'repeat', reverse: true, brightness: 50, gamma: 2.2 });
    await bridge.ready();
    assert.strictEqual(bridge.targets.sacn.universes, 2);
    source.emit('effect', {}, words);
    await until(() => bridge.stats().sacn.frames > 0, 'frame');
    await bridge.close({ blackout: true });
  }, ['--enable-heuristic', 'acn', '-o', 'acn.dmx_enable:TRUE', '-o', 'acn.dmx_display_view:Hex', '-o',
    'acn.dmx_display_zeros:TRUE', '-o', 'acn.dmx_display_leading_zeros:TRUE']);
  // Half brightness, gamma 2.2: 255 -> 128, 128 -> 28.
  const rgb = [[128, 0, 0], [0, 128, 0], [0, 0, 128], [28, 28, 28], [128, 128, 128]];
  // Reversed repeat: pixel i shows zone (199 - i) % 5. 169 pixels fit from
  // address 4 (slots 4..510), the other 31 from slot 1 of the next universe.
  const universe = (first, count, offset) => {
    const slots = new Array(512).fill(0);
    for (let i = 0; i < count; ++i) slots.splice(offset + 3 * i, 3, ...rgb[(199 - first - i) % 5]);
    return Buffer.from(slots).toString('hex');
  };
  const lit = [universe(0, 169, 3), universe(169, 31, 0)];
  const dark = [Buffer.alloc(512).toString('hex'), Buffer.alloc(512).toString('hex')];
  // Wireshark prints the slots as rows "001-020: 00 FF ... | ..." after a
  // row of column numbers.
  const hex = (data) => data.split(',').filter((row) => row.includes(':'))
    .flatMap((row) => row.slice(row.indexOf(':') + 1).split(/[\s|]+/).filter(Boolean)).join('').toLowerCase();
  const seen = rows.map(([u, sequence, terminated, data]) => [u, sequence, terminated, hex(data)]);
  const expected = [];
  [lit, dark].forEach((frame, f) => frame.forEach((data, u) => expected.push([String(63998 + u), String(f), '0', data])));
  for (let i = 0; i < 3; ++i) for (let u = 0; u < 2; ++u) expected.push([String(63998 + u), String(2 + i), '1', dark[u]]);
  assert.strictEqual(seen.length, expected.length, `packets: ${seen.map((r) => r.slice(0, 3).join(' ')).join(', ')}`);
  // Each universe's packets in order (the universes of one tick may pass
  // each other on the way: Deno's sends do).
  for (const u of ['63998', '63999']) {
    const got = seen.filter((row) => row[0] === u);
    const want = expected.filter((row) => row[0] === u);
    got.forEach((row, i) => {
      assert.deepStrictEqual(row.slice(0, 3), want[i].slice(0, 3), `universe ${u}, packet ${i}`);
      if (row[2] === '0') assert.strictEqual(row[3], want[i][3], `universe ${u}, packet ${i}: the slots`);
    });
  }
});
