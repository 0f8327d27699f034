'use strict';
// What the light outputs (sACN, Art-Net) share, with the packets left to
// each: one UDP socket; a ticker at the frame rate that sends the strip when
// the colours changed and, when nothing changes, the last frame again every
// `keepAliveMs` (receivers drop a source that goes quiet); 'failing' and
// 'sending' said when that changes, not per frame; on close the latest
// colours (or the blackout frame), what the protocol ends its stream with,
// and the socket closed once every packet is out.
//
// A host name is looked up once at start (not per frame: an mDNS name would
// be a multicast query each time) and again only after a send fails. A name
// that does not resolve at start is fatal.
//
// A protocol's output extends this and implements:
//   get destination  where the packets go (the default when no host is set).
//   sendFrame(slots)  one frame of the strip (slots[u]: universe u's 512
//                     slots), each packet through send().
//   endStream()       (optional) what goes out after the last frame.
// and has for that send(), `address` (the host's as looked up, else the
// destination) and `universes` (the strip's count).
const dgram = require('node:dgram');
const dns = require('node:dns');
const net = require('node:net');
const { EventEmitter } = require('node:events');
const { Strip } = require('./strip');

class PacedUdpOutput extends EventEmitter {
  #config;
  #state;
  #strip;
  #host;
  #protocol;
  #broadcast;
  #socket = null;
  #ticker = null;
  #address = null;
  #looking = null;
  #sentVersion = 0;
  #lastSentAt = 0;
  #failing = false;
  #inFlight = 0;
  #drained = null;
  #closed = false;
  frames = 0;
  keepAlives = 0;
  errors = 0;

  // config: { fps, keepAliveMs, port, and the strip's options (strip.js) };
  // host: the name or address to look up, null for `destination` as it is;
  // protocol: { name, code } for the error of a host that does not resolve;
  // broadcast: whether the socket may send to a broadcast address.
  constructor(config, state, order, { host, protocol, broadcast = false }) {
    super();
    this.#config = config;
    this.#state = state;
    this.#strip = new Strip(config, order);
    this.#host = host;
    this.#protocol = protocol;
    this.#broadcast = broadcast;
  }

  get universes() {
    return this.#strip.frame.universes;
  }

  // The looked-up host's address, or `destination` when there is no host.
  get address() {
    return this.#address;
  }

  stats() {
    return { frames: this.frames, keepAlives: this.keepAlives, errors: this.errors };
  }

  // Resolves once the socket is open and the destination known; rejects
  // (with the protocol's code) when the host does not resolve.
  async start() {
    if (this.#host === null) {
      this.#address = this.destination;
    } else {
      await this.#lookUp().catch((error) => {
        const host = this.#host;
        const fatal = new Error(`cannot resolve the ${this.#protocol.name} host ${host}: ${error.code || error.message}`);
        fatal.code = this.#protocol.code;
        fatal.host = host;
        this.emit('state', { state: 'failing', error: fatal.message, code: error.code });
        throw fatal;
      });
    }
    const socket = dgram.createSocket('udp4');
    // A send's error comes to its callback; this is for anything else.
    socket.on('error', (error) => this.#report(error));
    // The broadcast option needs a bound socket; otherwise the first send
    // binds it.
    if (this.#broadcast) {
      await new Promise((resolve) => socket.bind(0, resolve));
      socket.setBroadcast(true);
    }
    this.#socket = socket;
    this.#ticker = setInterval(() => this.#tick(), 1000 / this.#config.fps);
  }

  // The host's address, looked up (one look-up at a time). Later look-ups
  // that fail are reported and keep the last address.
  #lookUp() {
    const host = this.#host;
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
    if (!state.hasEffect) return;
    const now = performance.now();
    if (state.effectVersion !== this.#sentVersion) {
      this.#sentVersion = state.effectVersion;
      this.#strip.render(state.words);
      this.#sendFrame(now);
    } else if (now - this.#lastSentAt >= this.#config.keepAliveMs) {
      ++this.keepAlives;
      this.#sendFrame(now);
    }
  }

  #sendFrame(now) {
    this.#lastSentAt = now;
    ++this.frames;
    this.sendFrame(this.#strip.slots);
  }

  // One packet to `address`; `sent(buffer)`, when given, once it is out.
  send(buffer, address, sent) {
    ++this.#inFlight;
    this.#socket.send(buffer, this.#config.port, address, (error) => {
      if (sent) sent(buffer);
      this.#report(error ?? null);
      // A host that moved: look it up again (once at a time).
      if (error && this.#host !== null && !this.#closed) {
        this.#lookUp().catch((lookupError) => this.#report(lookupError));
      }
      if (--this.#inFlight === 0 && this.#drained !== null) this.#drained();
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

  endStream() {}

  // Stops the ticker; the latest colours go out if not yet sent, then with
  // `blackout` every slot at 0, then endStream(); closes the socket once
  // they are out.
  async close({ blackout = false } = {}) {
    if (this.#socket === null || this.#closed) return;
    this.#closed = true;
    clearInterval(this.#ticker);
    const state = this.#state;
    if (state.hasEffect && state.effectVersion !== this.#sentVersion) this.#tick();
    if (blackout) {
      this.#strip.blackout();
      this.#sendFrame(performance.now());
    }
    this.endStream();
    if (this.#inFlight > 0) await new Promise((resolve) => { this.#drained = resolve; });
    await new Promise((resolve) => this.#socket.close(resolve));
  }
}

module.exports = { PacedUdpOutput };
