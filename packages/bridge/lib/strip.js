'use strict';
// What a light-carrying output sends: the five words converted to red,
// green and blue, through the brightness and gamma table, laid out over the
// strip's pixels and universes. One per output, so that each keeps its own
// slots while a send is in flight.
const { writeRgb } = require('./colour');
const { applyLight, lightTable } = require('./light');
const { PixelFrame } = require('./pixels');

class Strip {
  #order;
  #table;
  #rgb = new Uint8Array(15);

  // { pixels, layout, reverse, address, brightness, gamma }, order 'bgr'|'rgb'.
  constructor(config, order) {
    this.#order = order;
    this.#table = lightTable(config.brightness, config.gamma);
    this.frame = new PixelFrame(config);
  }

  // slots[u]: universe u's 512 slots.
  get slots() {
    return this.frame.slots;
  }

  render(words) {
    for (let i = 0; i < 5; ++i) writeRgb(words[i], this.#order, this.#rgb, 3 * i);
    applyLight(this.#table, this.#rgb);
    this.frame.fill(this.#rgb);
  }

  blackout() {
    this.frame.clear();
  }
}

module.exports = { Strip };
