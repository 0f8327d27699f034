'use strict';
// The five colours as fifteen DMX slots on one sACN (E1.31) universe: from
// the start address on, red, green and blue of CL1, then of CL2, and so on.
// A ticker at the frame rate sends the latest colours when they changed and,
// when nothing changes, repeats them often enough that receivers keep the
// source (they drop one that is quiet for 2.5 s).
const { EventEmitter } = require('node:events');
const { randomBytes } = require('node:crypto');
const { writeRgb } = require('./colour');

const SLOTS = 15;

class SacnOutput extends EventEmitter {
  #config;
  #state;
  #order;
  #sender = null;
  #ticker = null;
  #payload = {};
  #rgb = new Uint8Array(SLOTS);
  #sentVersion = 0;
  #lastSentAt = 0;
  #failing = false;
  #pending = new Set();
  #cid;
  #Sender;
  frames = 0;
  keepAlives = 0;
  errors = 0;

  constructor(config, state, order) {
    super();
    this.#config = config;
    this.#state = state;
    this.#order = order;
    // A source's id; receivers tell sources apart by it.
    this.#cid = config.cid || randomBytes(16);
    // Loaded with the output, so that the package's other users never load
    // it, and before the events are registered: a slow load (about a second
    // under wine) holds up nothing but the bridge's creation.
    this.#Sender = require('sacn').Sender;
  }

  get destination() {
    return this.#config.unicast || `239.255.${this.#config.universe >> 8}.${this.#config.universe & 0xff}`;
  }

  start() {
    this.#sender = new this.#Sender({
      universe: this.#config.universe,
      port: this.#config.port,
      ...(this.#config.unicast ? { useUnicastDestination: this.#config.unicast } : {}),
      defaultPacketOptions: {
        cid: this.#cid,
        sourceName: this.#config.sourceName,
        priority: this.#config.priority,
        useRawDmxValues: true,
      },
    });
    this.#ticker = setInterval(() => this.#tick(), 1000 / this.#config.fps);
  }

  #tick() {
    const state = this.#state;
    if (!state.hasEffect) return;
    const now = performance.now();
    if (state.effectVersion !== this.#sentVersion) {
      this.#sentVersion = state.effectVersion;
      for (let i = 0; i < 5; ++i) writeRgb(state.words[i], this.#order, this.#rgb, 3 * i);
      this.#send(now);
    } else if (now - this.#lastSentAt >= this.#config.keepAliveMs) {
      ++this.keepAlives;
      this.#send(now);
    }
  }

  #send(now) {
    const base = this.#config.address;
    for (let i = 0; i < SLOTS; ++i) this.#payload[base + i] = this.#rgb[i];
    this.#lastSentAt = now;
    ++this.frames;
    // A copy: the packet is built at once, but the next frame must not
    // change what a slow send still holds.
    const sending = this.#sender
      .send({ payload: { ...this.#payload } })
      .then(() => this.#report(null), (error) => this.#report(error))
      .finally(() => this.#pending.delete(sending));
    this.#pending.add(sending);
  }

  // Says when sending starts failing and when it works again, not per frame.
  #report(error) {
    if (error) ++this.errors;
    const failing = error !== null;
    if (failing === this.#failing) return;
    this.#failing = failing;
    this.emit('state', failing ? { state: 'failing', error: error.message, code: error.code } : { state: 'sending' });
  }

  // Stops the ticker; with `blackout`, first sends all fifteen slots at 0.
  async close({ blackout = false } = {}) {
    if (this.#sender === null) return;
    clearInterval(this.#ticker);
    // The latest colours go out first, if the ticker has not sent them yet.
    if (this.#state.hasEffect && this.#state.effectVersion !== this.#sentVersion) this.#tick();
    if (blackout) {
      this.#rgb.fill(0);
      this.#send(performance.now());
    }
    await Promise.allSettled([...this.#pending]);
    this.#sender.close();
    this.#sender = null;
  }
}

module.exports = { SacnOutput, SLOTS };
