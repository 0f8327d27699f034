'use strict';
// The strip's layouts over pixels and universes, and the brightness and
// gamma table, as exact bytes.
const test = require('node:test');
const assert = require('node:assert');

const { PixelFrame, pixelZones, universeSpans } = require('../../packages/bridge/lib/pixels');
const { lightTable } = require('../../packages/bridge/lib/light');
const { Strip } = require('../../packages/bridge/lib/strip');

// Zones as the digits 1..5, so that a layout reads as a picture.
const picture = (zones) => Array.from(zones, (z) => z + 1).join('');

test('spread and repeat layouts, forwards and reversed', () => {
  const cases = [
    // count, layout, reverse, zones
    [5, 'spread', false, '12345'],
    [5, 'repeat', false, '12345'],
    [5, 'spread', true, '54321'],
    [10, 'spread', false, '1122334455'],
    [10, 'repeat', false, '1234512345'],
    [10, 'repeat', true, '5432154321'],
    // Not a multiple of five: zones differ by one pixel at most.
    [7, 'spread', false, '1123345'],
    [7, 'spread', true, '5433211'],
    [12, 'spread', false, '111223334455'],
    [12, 'repeat', false, '123451234512'],
    // Fewer pixels than zones: as evenly as whole pixels allow.
    [1, 'spread', false, '1'],
    [3, 'spread', false, '124'],
    [3, 'repeat', false, '123'],
  ];
  for (const [count, layout, reverse, zones] of cases) {
    assert.strictEqual(picture(pixelZones(count, layout, reverse)), zones, `${count} ${layout} ${reverse ? 'reversed' : ''}`);
  }
  for (const count of [60, 61, 299, 300, 1360]) {
    const sizes = [0, 0, 0, 0, 0];
    for (const z of pixelZones(count, 'spread')) ++sizes[z];
    assert.ok(Math.max(...sizes) - Math.min(...sizes) <= 1, `${count}: ${sizes}`);
  }
});

test('universes: 170 pixels each, the first from the start address, no pixel split', () => {
  const cases = [
    // count, address, spans as [first pixel, pixels, first slot (0-based)]
    [5, 1, [[0, 5, 0]]],
    [170, 1, [[0, 170, 0]]],
    [171, 1, [[0, 170, 0], [170, 1, 0]]],
    [300, 1, [[0, 170, 0], [170, 130, 0]]],
    [1360, 1, [[0, 170, 0], [170, 170, 0], [340, 170, 0], [510, 170, 0], [680, 170, 0], [850, 170, 0],
      [1020, 170, 0], [1190, 170, 0]]],
    // From address 3: slots 2..511 hold exactly 170.
    [170, 3, [[0, 170, 2]]],
    [170, 4, [[0, 169, 3], [169, 1, 0]]],
    [60, 498, [[0, 5, 497], [5, 55, 0]]],
  ];
  for (const [count, address, spans] of cases) {
    assert.deepStrictEqual(universeSpans(count, address).map((s) => [s.first, s.count, s.offset]), spans, `${count}@${address}`);
  }
});

test('a frame writes every pixel of every universe and leaves the rest 0', () => {
  const frame = new PixelFrame({ pixels: 172, layout: 'repeat', reverse: false, address: 2 });
  const rgb = Uint8Array.from({ length: 15 }, (_, i) => 10 + i);
  frame.fill(rgb);
  assert.strictEqual(frame.universes, 2);
  const [a, b] = frame.slots;
  assert.strictEqual(a[0], 0);
  assert.deepStrictEqual([...a.subarray(1, 16)], [...rgb]);
  // 170 pixels from slot 1 end with pixel 169 (CL5) at slots 508..510; 511 stays 0.
  assert.deepStrictEqual([...a.subarray(505, 512)], [19, 20, 21, 22, 23, 24, 0]);
  assert.deepStrictEqual([...b.subarray(0, 9)], [10, 11, 12, 13, 14, 15, 0, 0, 0]);
  assert.ok(b.subarray(6).every((v) => v === 0));
});

test('brightness and gamma: the exact bytes', () => {
  const inputs = [0, 1, 2, 16, 64, 127, 128, 200, 254, 255];
  const cases = [
    // brightness, gamma, outputs for the inputs above
    [50, 1, [0, 1, 1, 8, 32, 64, 64, 100, 127, 128]],
    [100, 2.2, [0, 0, 0, 1, 12, 55, 56, 149, 253, 255]],
    [25, 2.8, [0, 0, 0, 0, 1, 9, 9, 32, 63, 64]],
    [100, 3, [0, 0, 0, 0, 4, 32, 32, 123, 252, 255]],
    [0, 1, [0, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
  ];
  for (const [brightness, gamma, outputs] of cases) {
    const table = lightTable(brightness, gamma);
    assert.deepStrictEqual(inputs.map((v) => table[v]), outputs, `brightness ${brightness}, gamma ${gamma}`);
  }
  assert.strictEqual(lightTable(100, 1), null, 'the defaults change nothing');
});

test('a strip: COLORREF words converted, then dimmed, then laid out', () => {
  const strip = new Strip({ pixels: 10, layout: 'spread', reverse: true, address: 1, brightness: 50, gamma: 1 }, 'bgr');
  strip.render([0x000000ff, 0x0000ff00, 0x00ff0000, 0x00808080, 0x00402010]);
  const pixels = [];
  for (let i = 0; i < 10; ++i) pixels.push([...strip.slots[0].subarray(3 * i, 3 * i + 3)]);
  const cl5 = [8, 16, 32];
  const cl4 = [64, 64, 64];
  assert.deepStrictEqual(pixels, [cl5, cl5, cl4, cl4, [0, 0, 128], [0, 0, 128], [0, 128, 0], [0, 128, 0], [128, 0, 0], [128, 0, 0]]);
  strip.blackout();
  assert.ok(strip.slots[0].every((v) => v === 0));
});
