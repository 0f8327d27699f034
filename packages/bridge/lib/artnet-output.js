'use strict';
// The strip as ArtDmx packets, one per universe in the same tick, each
// universe with its own sequence number, to the host or the local broadcast
// address. Paced as sACN (paced-udp-output.js): the latest colours at most
// `fps` times a second when they changed, and the last frame again every
// `keepAliveMs` when nothing changes.
//
// The bridge only sends: it does not listen on port 6454, so it does not
// answer ArtPoll and is not discovered. It then stands beside a console,
// QLC+ or xLights on the same machine (which own that port) and opens
// nothing to the network; nodes need no discovery to take its packets.
const os = require('node:os');
const { artDmx, nextSequence, refill } = require('./artnet-packet');
const { PacedUdpOutput } = require('./paced-udp-output');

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

class ArtNetOutput extends PacedUdpOutput {
  #config;
  #sequences;
  // Per universe, packets not in flight, to be refilled rather than made
  // anew; #release[u] puts one back.
  #spare;
  #release;
  #broadcastAddress = null;

  // config: { universe, host, port, fps, keepAliveMs, pixels, layout,
  // reverse, address, brightness, gamma }
  constructor(config, state, order) {
    super(config, state, order, {
      host: config.host,
      protocol: { name: 'Art-Net', code: 'ERR_LIGHTING_BROADCAST_ARTNET_HOST' },
      broadcast: true,
    });
    this.#config = config;
    this.#sequences = new Uint8Array(this.universes);
    this.#spare = Array.from({ length: this.universes }, () => []);
    this.#release = this.#spare.map((spare) => (packet) => spare.push(packet));
  }

  // Where the packets go: the host as given, or the broadcast address.
  get destination() {
    return this.#config.host ?? (this.#broadcastAddress ??= localBroadcast());
  }

  // For display (outputs.js).
  get target() {
    const c = this.#config;
    return { universe: c.universe, universes: this.universes, address: c.address, destination: this.destination, port: c.port, fps: c.fps };
  }

  sendFrame(slots) {
    const address = this.address;
    for (let u = 0; u < slots.length; ++u) {
      this.#sequences[u] = nextSequence(this.#sequences[u]);
      const spare = this.#spare[u];
      const packet = spare.length > 0 ? refill(spare.pop(), this.#sequences[u], slots[u])
        : artDmx(this.#config.universe + u, this.#sequences[u], slots[u]);
      this.send(packet, address, this.#release[u]);
    }
  }
}

module.exports = { ArtNetOutput, localBroadcast };
