'use strict';
// Art-Net 4 ArtDmx: "Art-Net\0", OpCode 0x5000 (little-endian), protocol
// version 14 (big-endian), Sequence, Physical, the 15-bit Port-Address
// (SubUni, then Net; little-endian), the data length (big-endian, even,
// 2..512), then the DMX slots from slot 1.

const ARTNET_PORT = 6454;
const HEADER = 18;
const OP_DMX = 0x5000;
const PROTOCOL = 14;
const MAX_PORT_ADDRESS = 0x7fff;

// A packet for `universe` (Port-Address 0..32767) of `slots` (a
// Uint8Array of 2..512, an even count; shorter ones are padded with 0).
function artDmx(universe, sequence, slots, physical = 0) {
  const length = Math.min(512, Math.max(2, slots.length + (slots.length & 1)));
  const packet = Buffer.alloc(HEADER + length);
  packet.write('Art-Net\0', 0, 'latin1');
  packet.writeUInt16LE(OP_DMX, 8);
  packet.writeUInt16BE(PROTOCOL, 10);
  packet[12] = sequence;
  packet[13] = physical;
  packet.writeUInt16LE(universe & MAX_PORT_ADDRESS, 14);
  packet.writeUInt16BE(length, 16);
  packet.set(slots.subarray(0, length), HEADER);
  return packet;
}

// Rewrites `packet` (an artDmx packet of the same length) for the next
// frame: its sequence number and slots.
function refill(packet, sequence, slots) {
  packet[12] = sequence;
  packet.set(slots.subarray(0, packet.length - HEADER), HEADER);
  return packet;
}

// Sequence numbers run 1..255 and wrap to 1: 0 tells a receiver not to
// reorder.
function nextSequence(sequence) {
  return sequence >= 255 ? 1 : sequence + 1;
}

module.exports = { ARTNET_PORT, HEADER, MAX_PORT_ADDRESS, OP_DMX, artDmx, nextSequence, refill };
