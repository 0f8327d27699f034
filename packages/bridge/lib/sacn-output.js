'use strict';
// The strip on sACN (E1.31): by default the five colours as fifteen DMX
// slots from the start address on (red, green and blue of CL1, then CL2,
// ...), or --pixels of them over as many universes as they take (strip.js).
// A ticker at the frame rate sends the latest colours when they changed and,
// when nothing changes, repeats them often enough that receivers keep the
// source (they drop one that is quiet for 2.5 s). On close: the latest
// colours (or the blackout frame), then the three Stream_Terminated packets
// that tell receivers the source is gone, rather than let them hold the
// last look until their timeout.
//
// A unicast host name is looked up once at start (not per frame: an mDNS
// name would be a multicast query each time) and again only after a send
// fails. A name that does not resolve at start is fatal.
const dgram = require('node:dgram');
const dns = require('node:dns');
const net = require('node:net');
const { EventEmitter } = require('node:events');
const { randomBytes } = require('node:crypto');
const { Strip } = require('./strip');
const { createPacket, multicastGroup } = require('./e131');

const SLOTS = 15;
const TERMINATED_PACKETS = 3;

class SacnOutput extends EventEmitter {
  #config;
  #state;
  // One packet, sequence number and destination per universe of the strip.
  #packets;
  #sequences;
  #groups;
  #strip;
  #socket = null;
  #ticker = null;
  #address = null;
  #looking = null;
  #sentVersion = 0;
  #lastSentAt = 0;
  #failing = false;
  #pending = 0;
  #drained = null;
  #closed = false;
  frames = 0;
  keepAlives = 0;
  errors = 0;

  constructor(config, state, order) {
    super();
    this.#config = config;
    this.#state = state;
    this.#strip = new Strip(config, order);
    // A source's id; receivers tell sources apart by it.
    const cid = config.cid || randomBytes(16);
    this.#packets = this.#strip.slots.map((_, u) => createPacket({
      cid, sourceName: config.sourceName, priority: config.priority, universe: config.universe + u,
    }));
    this.#sequences = new Uint8Array(this.#packets.length);
    this.#groups = this.#packets.map((_, u) => multicastGroup(config.universe + u));
  }

  get destination() {
    return this.#config.unicast || multicastGroup(this.#config.universe);
  }

  get target() {
    const c = this.#config;
    return {
      universe: c.universe, universes: this.#packets.length, address: c.address, destination: this.destination,
      port: c.port, fps: c.fps,
      priority: c.priority, sourceName: c.sourceName,
    };
  }

  stats() {
    return { frames: this.frames, keepAlives: this.keepAlives, errors: this.errors };
  }

  // Resolves once the destination is known; rejects when the unicast host
  // does not resolve (ERR_LIGHTING_BROADCAST_SACN_HOST).
  start() {
    const socket = dgram.createSocket('udp4');
    this.#socket = socket;
    // A send's error comes to its callback; this is for anything else.
    socket.on('error', (error) => this.#report(error));
    this.#ticker = setInterval(() => this.#tick(), 1000 / this.#config.fps);
    if (this.#config.unicast === null) {
      this.#address = multicastGroup(this.#config.universe);
      return Promise.resolve();
    }
    return this.#lookUp().catch((error) => {
      const host = this.#config.unicast;
      const fatal = new Error(`cannot resolve the sACN host ${host}: ${error.code || error.message}`);
      fatal.code = 'ERR_LIGHTING_BROADCAST_SACN_HOST';
      fatal.host = host;
      this.emit('state', { state: 'failing', error: fatal.message, code: error.code });
      throw fatal;
    });
  }

  // The unicast host's address, looked up (one look-up at a time). Later
  // look-ups that fail are reported and keep the last address.
  #lookUp() {
    const host = this.#config.unicast;
    if (net.isIPv4(host)) {
      this.#address = host;
      return Promise.resolve();
    }
    if (this.#looking !== null) return this.#looking;
    this.#looking = new Promise((resolve, reject) => {
      dns.lookup(host, { family: 4 }, (error, address) => {
        this.#looking = null;
        if (error) {
          reject(error);
          return;
        }
        this.#address = address;
        resolve();
      });
    });
    return this.#looking;
  }

  #tick() {
    const state = this.#state;
    if (!state.hasEffect || this.#address === null) return;
    const now = performance.now();
    if (state.effectVersion !== this.#sentVersion) {
      this.#sentVersion = state.effectVersion;
      this.#strip.render(state.words);
      this.#sendSlots(now);
    } else if (now - this.#lastSentAt >= this.#config.keepAliveMs) {
      ++this.keepAlives;
      this.#sendSlots(now);
    }
  }

  #sendSlots(now) {
    const slots = this.#strip.slots;
    for (let u = 0; u < slots.length; ++u) this.#packets[u].slots.set(slots[u]);
    this.#lastSentAt = now;
    ++this.frames;
    this.#send(false);
  }

  // Every universe of the strip in this one tick, each with its own
  // sequence number.
  #send(terminated) {
    for (let u = 0; u < this.#packets.length; ++u) this.#sendUniverse(u, terminated);
  }

  #sendUniverse(u, terminated) {
    const buffer = this.#packets[u].frame(this.#sequences[u], terminated);
    this.#sequences[u] = (this.#sequences[u] + 1) & 0xff;
    ++this.#pending;
    const address = this.#config.unicast === null ? this.#groups[u] : this.#address;
    this.#socket.send(buffer, this.#config.port, address, (error) => {
      this.#report(error ?? null);
      // A host that moved: look it up again (once at a time).
      if (error && this.#config.unicast !== null && !this.#closed) {
        this.#lookUp().catch((lookupError) => this.#report(lookupError));
      }
      if (--this.#pending === 0 && this.#drained !== null) this.#drained();
    });
  }

  // Says when sending starts failing and when it works again, not per frame.
  #report(error) {
    if (error) ++this.errors;
    const failing = error !== null;
    if (failing === this.#failing) return;
    this.#failing = failing;
    this.emit('state', failing ? { state: 'failing', error: error.message, code: error.code } : { state: 'sending' });
  }

  // Stops the ticker; sends the latest colours if not yet sent, with
  // `blackout` every slot of the strip at 0, then the three terminated
  // packets of each universe;
  // closes the socket once they are out.
  async close({ blackout = false } = {}) {
    if (this.#socket === null || this.#closed) return;
    clearInterval(this.#ticker);
    if (this.#address !== null) {
      const state = this.#state;
      if (state.hasEffect && state.effectVersion !== this.#sentVersion) this.#tick();
      if (blackout) {
        this.#strip.blackout();
        this.#sendSlots(performance.now());
      }
      // Only a source that has sent something has a stream to end.
      if (this.frames > 0) for (let i = 0; i < TERMINATED_PACKETS; ++i) this.#send(true);
    }
    this.#closed = true;
    if (this.#pending > 0) await new Promise((resolve) => (this.#drained = resolve));
    await new Promise((resolve) => this.#socket.close(resolve));
  }
}

module.exports = { SacnOutput, SLOTS, TERMINATED_PACKETS };
