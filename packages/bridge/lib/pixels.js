'use strict';
// The five colours spread over a strip of pixels, three DMX slots (red,
// green, blue) a pixel, over as many consecutive universes as the strip
// needs. A universe holds at most 170 pixels (510 of its 512 slots); the
// first starts at the start address, every later one at slot 1, and a pixel
// never straddles two universes (as WLED's "Multi RGB" mode reads them).

const PIXELS_PER_UNIVERSE = 170;
const UNIVERSE_SLOTS = 512;
const ZONES = 5;
const LAYOUTS = ['spread', 'repeat'];

// Which zone (0..4) each pixel shows, in wiring order.
//   spread: zone 1 on the first fifth, ..., zone 5 on the last; when the
//           count is not a multiple of five, zones differ by one pixel at most.
//   repeat: CL1..CL5, CL1..CL5, ...
// `reverse` mirrors the strip, for one wired from the other end.
function pixelZones(count, layout = 'spread', reverse = false) {
  const zones = new Uint8Array(count);
  for (let i = 0; i < count; ++i) {
    const p = reverse ? count - 1 - i : i;
    zones[i] = layout === 'repeat' ? p % ZONES : Math.floor((p * ZONES) / count);
  }
  return zones;
}

// Pixels of the first universe from 1-based start `address`, then 170 each.
// Returns [{ first, count, offset }]: the strip's first pixel in the
// universe, how many, and the 0-based slot of the first of them.
function universeSpans(count, address = 1) {
  const spans = [];
  let first = 0;
  let offset = address - 1;
  while (first < count) {
    const room = Math.min(PIXELS_PER_UNIVERSE, Math.floor((UNIVERSE_SLOTS - offset) / 3));
    const n = Math.min(room, count - first);
    spans.push({ first, count: n, offset });
    first += n;
    offset = 0;
  }
  return spans;
}

// How many universes `count` pixels from `address` take.
function universeCount(count, address = 1) {
  return universeSpans(count, address).length;
}

// The slots of every universe of one strip, written from the five colours.
// `slots[u]` is the whole 512-slot universe u (slots not lit stay 0).
class PixelFrame {
  constructor({ pixels = ZONES, layout = 'spread', reverse = false, address = 1 } = {}) {
    this.zones = pixelZones(pixels, layout, reverse);
    this.spans = universeSpans(pixels, address);
    this.slots = this.spans.map(() => new Uint8Array(UNIVERSE_SLOTS));
  }

  get universes() {
    return this.spans.length;
  }

  // `rgb`: 15 bytes, red, green and blue of CL1..CL5 as the lights get them.
  fill(rgb) {
    const zones = this.zones;
    for (let u = 0; u < this.spans.length; ++u) {
      const { first, count, offset } = this.spans[u];
      const out = this.slots[u];
      for (let i = 0, s = offset; i < count; ++i, s += 3) {
        const z = 3 * zones[first + i];
        out[s] = rgb[z];
        out[s + 1] = rgb[z + 1];
        out[s + 2] = rgb[z + 2];
      }
    }
  }

  clear() {
    for (const s of this.slots) s.fill(0);
  }
}

module.exports = { LAYOUTS, PIXELS_PER_UNIVERSE, PixelFrame, UNIVERSE_SLOTS, pixelZones, universeCount, universeSpans };
