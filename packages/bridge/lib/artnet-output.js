'use strict';
// The strip as ArtDmx packets, one per universe in the same tick, each
// universe with its own sequence number. Paced as sACN: the latest colours
// at most `fps` times a second when they changed, and the last frame again
// every `keepAliveMs` when nothing changes.
//
// The bridge only sends: it does not listen on port 6454, so it does not
// answer ArtPoll and is not discovered. It then stands beside a console,
// QLC+ or xLights on the same machine (which own that port) and opens
// nothing to the network; nodes need no discovery to take its packets.
const { EventEmitter } = require('node:events');
const dgram = require('node:dgram');
const dns = require('node:dns');
const os = require('node:os');
const { artDmx, nextSequence, refill } = require('./artnet-packet');
const { Strip } = require('./strip');

// The directed broadcast address of the first IPv4 network that is not
// loopback (address | ~netmask); the loopback's own when there is none.
function localBroadcast(interfaces = os.networkInterfaces()) {
  let loopback = null;
  for (const addresses of Object.values(interfaces)) {
    for (const a of addresses ?? []) {
      if (a.family !== 'IPv4' && a.family !== 4) continue;
      const ip = a.address.split('.').map(Number);
      const mask = a.netmask.split('.').map(Number);
      const broadcast = ip.map((b, i) => (b | (~mask[i] & 0xff)) & 0xff).join('.');
      if (!a.internal) return broadcast;
      loopback ??= broadcast;
    }
  }
  return loopback ?? '127.255.255.255';
}

class ArtNetOutput extends EventEmitter {
  #config;
  #state;
  #strip;
  #socket = null;
  #ticker = null;
  #address = null;
  #sequences;
  // Per universe, packets not in flight, to be refilled rather than made anew.
  #spare;
  #sentVersion = 0;
  #lastSentAt = 0;
  #failing = false;
  #inFlight = 0;
  #drained = null;
  #resolving = null;
  frames = 0;
  keepAlives = 0;
  errors = 0;

  // config: { universe, host, port, fps, keepAliveMs, pixels, layout,
  // reverse, address, brightness, gamma }
  constructor(config, state, order) {
    super();
    this.#config = config;
    this.#state = state;
    this.#strip = new Strip(config, order);
    this.#sequences = new Uint8Array(this.#strip.frame.universes);
    this.#spare = this.#strip.slots.map(() => []);
  }

  // Where the packets go: the host as given, or the broadcast address.
  get destination() {
    return this.#config.host ?? this.#broadcast();
  }

  get universes() {
    return this.#strip.frame.universes;
  }

  // For display (outputs.js).
  get target() {
    const c = this.#config;
    return { universe: c.universe, universes: this.universes, address: c.address, destination: this.destination, port: c.port, fps: c.fps };
  }

  stats() {
    return { frames: this.frames, keepAlives: this.keepAlives, errors: this.errors };
  }

  #broadcast() {
    return (this.#broadcastAddress ??= localBroadcast());
  }

  #broadcastAddress = null;

  // Resolves the host once (and again only after a send error); rejects
  // when it cannot be resolved.
  async resolve() {
    if (this.#config.host === null) {
      this.#address = this.#broadcast();
      return this.#address;
    }
    const { address } = await dns.promises.lookup(this.#config.host, { family: 4 });
    this.#address = address;
    return address;
  }

  // Rejects with ERR_LIGHTING_BROADCAST_ARTNET_HOST when the host does not
  // resolve.
  async start() {
    if (this.#address === null) {
      await this.resolve().catch((error) => {
        const fatal = new Error(`cannot resolve the Art-Net host ${this.#config.host}: ${error.code || error.message}`);
        fatal.code = 'ERR_LIGHTING_BROADCAST_ARTNET_HOST';
        fatal.host = this.#config.host;
        this.emit('state', { state: 'failing', error: fatal.message, code: error.code });
        throw fatal;
      });
    }
    const socket = dgram.createSocket('udp4');
    socket.on('error', (error) => this.#report(error));
    await new Promise((resolve) => socket.bind(0, resolve));
    socket.setBroadcast(true);
    this.#socket = socket;
    this.#ticker = setInterval(() => this.#tick(), 1000 / this.#config.fps);
  }

  #tick() {
    const state = this.#state;
    if (!state.hasEffect || this.#socket === null) return;
    const now = performance.now();
    if (state.effectVersion !== this.#sentVersion) {
      this.#sentVersion = state.effectVersion;
      this.#strip.render(state.words);
      this.#send(now);
    } else if (now - this.#lastSentAt >= this.#config.keepAliveMs) {
      ++this.keepAlives;
      this.#send(now);
    }
  }

  #send(now) {
    this.#lastSentAt = now;
    ++this.frames;
    const slots = this.#strip.slots;
    for (let u = 0; u < slots.length; ++u) {
      this.#sequences[u] = nextSequence(this.#sequences[u]);
      const spare = this.#spare[u];
      const packet = spare.length > 0 ? refill(spare.pop(), this.#sequences[u], slots[u])
        : artDmx(this.#config.universe + u, this.#sequences[u], slots[u]);
      ++this.#inFlight;
      this.#socket.send(packet, this.#config.port, this.#address, (error) => {
        --this.#inFlight;
        spare.push(packet);
        this.#report(error ?? null);
        if (this.#inFlight === 0 && this.#drained) this.#drained();
      });
    }
  }

  // Says when sending starts failing and when it works again, not per frame.
  #report(error) {
    if (error) {
      ++this.errors;
      if (this.#config.host !== null && this.#resolving === null) {
        this.#resolving = this.resolve().catch(() => {}).finally(() => { this.#resolving = null; });
      }
    }
    const failing = error !== null;
    if (failing === this.#failing) return;
    this.#failing = failing;
    this.emit('state', failing ? { state: 'failing', error: error.message, code: error.code } : { state: 'sending' });
  }

  // Stops the ticker; the latest colours go out if not yet sent, then with
  // `blackout` every slot at 0.
  async close({ blackout = false } = {}) {
    if (this.#socket === null) return;
    clearInterval(this.#ticker);
    if (this.#state.hasEffect && this.#state.effectVersion !== this.#sentVersion) this.#tick();
    if (blackout) {
      this.#strip.blackout();
      this.#send(performance.now());
    }
    if (this.#inFlight > 0) await new Promise((resolve) => { this.#drained = resolve; });
    const socket = this.#socket;
    this.#socket = null;
    await new Promise((resolve) => socket.close(resolve));
  }
}

module.exports = { ArtNetOutput, localBroadcast };
