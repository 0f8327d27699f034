'use strict';
// The strip on sACN (E1.31): by default the five colours as fifteen DMX
// slots from the start address on (red, green and blue of CL1, then CL2,
// ...), or --pixels of them over as many universes as they take (strip.js),
// each universe to its multicast group or all to the unicast host. Paced by
// paced-udp-output.js: the latest colours when they changed and, when
// nothing changes, repeated often enough that receivers keep the source
// (they drop one that is quiet for 2.5 s). On close: the latest colours (or
// the blackout frame), then the three Stream_Terminated packets that tell
// receivers the source is gone, rather than let them hold the last look
// until their timeout.
const { randomBytes } = require('node:crypto');
const { PacedUdpOutput } = require('./paced-udp-output');
const { createPacket, multicastGroup } = require('./e131');

const SLOTS = 15;
const TERMINATED_PACKETS = 3;

class SacnOutput extends PacedUdpOutput {
  #config;
  // One packet, sequence number and multicast group per universe of the
  // strip.
  #packets;
  #sequences;
  #groups;

  constructor(config, state, order) {
    super(config, state, order, {
      host: config.unicast,
      protocol: { name: 'sACN', code: 'ERR_LIGHTING_BROADCAST_SACN_HOST' },
    });
    this.#config = config;
    // A source's id; receivers tell sources apart by it.
    const cid = config.cid || randomBytes(16);
    this.#packets = Array.from({ length: this.universes }, (_, u) => createPacket({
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

  sendFrame(slots) {
    for (let u = 0; u < slots.length; ++u) this.#packets[u].slots.set(slots[u]);
    this.#send(false);
  }

  // Only a source that has sent something has a stream to end.
  endStream() {
    if (this.frames > 0) for (let i = 0; i < TERMINATED_PACKETS; ++i) this.#send(true);
  }

  // Every universe of the strip in this one tick, each with its own
  // sequence number.
  #send(terminated) {
    for (let u = 0; u < this.#packets.length; ++u) {
      const buffer = this.#packets[u].frame(this.#sequences[u], terminated);
      this.#sequences[u] = (this.#sequences[u] + 1) & 0xff;
      this.send(buffer, this.#config.unicast === null ? this.#groups[u] : this.address);
    }
  }
}

module.exports = { SacnOutput, SLOTS, TERMINATED_PACKETS };
