'use strict';
// The E1.31 (sACN) data packet: a fixed layout of 638 bytes for a full
// universe of 512 slots. One Buffer per source is built once with the fields
// that never change (the ACN header, the CID, the source name, priority,
// universe); a frame writes the sequence number and the options, and is sent
// as a copy (a send still queued must not see the next frame's slots).

const PACKET_SIZE = 638;
const NAME_OFFSET = 44;
const NAME_BYTES = 64; // with the terminating NUL
const PRIORITY_OFFSET = 108;
const SEQUENCE_OFFSET = 111;
const OPTIONS_OFFSET = 112;
const UNIVERSE_OFFSET = 113;
const START_CODE_OFFSET = 125;
const SLOTS_OFFSET = 126;
const SLOTS = 512;
// The options byte: Preview_Data 0x80, Stream_Terminated 0x40, Force_Synchronization 0x20.
const STREAM_TERMINATED = 0x40;

const ACN_PACKET_ID = Buffer.from('ASC-E1.17\0\0\0', 'latin1');
const VECTOR_ROOT_E131_DATA = 0x00000004;
const VECTOR_E131_DATA_PACKET = 0x00000002;
const VECTOR_DMP_SET_PROPERTY = 0x02;

// A PDU's flags and length word: 0x7 in the top nibble, then the length of
// the PDU from that word to the packet's end.
const flagsAndLength = (offset) => 0x7000 | (PACKET_SIZE - offset);

// The name's UTF-8 bytes, at most 63: a longer name is cut before the
// first character that does not fit whole, never inside one.
function nameBytes(name) {
  const bytes = Buffer.from(name, 'utf8');
  if (bytes.length < NAME_BYTES) return bytes;
  let end = NAME_BYTES - 1;
  // Back over continuation bytes (10xxxxxx) to the start of the character
  // that would be cut.
  while (end > 0 && (bytes[end] & 0xc0) === 0x80) --end;
  return bytes.subarray(0, end);
}

// A packet for one source and universe: { buffer, slots, frame(sequence,
// terminated) }. `slots` is the 512-byte view to write DMX values into.
function createPacket({ cid, sourceName, priority, universe }) {
  const buffer = Buffer.alloc(PACKET_SIZE);
  // Root layer.
  buffer.writeUInt16BE(0x0010, 0); // preamble size
  buffer.writeUInt16BE(0x0000, 2); // post-amble size
  ACN_PACKET_ID.copy(buffer, 4);
  buffer.writeUInt16BE(flagsAndLength(16), 16);
  buffer.writeUInt32BE(VECTOR_ROOT_E131_DATA, 18);
  cid.copy(buffer, 22, 0, 16);
  // Framing layer.
  buffer.writeUInt16BE(flagsAndLength(38), 38);
  buffer.writeUInt32BE(VECTOR_E131_DATA_PACKET, 40);
  nameBytes(sourceName).copy(buffer, NAME_OFFSET); // NUL-padded: the buffer starts zeroed
  buffer[PRIORITY_OFFSET] = priority;
  buffer.writeUInt16BE(0, 109); // synchronization address: none
  buffer.writeUInt16BE(universe, UNIVERSE_OFFSET);
  // DMP layer.
  buffer.writeUInt16BE(flagsAndLength(115), 115);
  buffer[117] = VECTOR_DMP_SET_PROPERTY;
  buffer[118] = 0xa1; // address type and data type
  buffer.writeUInt16BE(0x0000, 119); // first property address
  buffer.writeUInt16BE(0x0001, 121); // address increment
  buffer.writeUInt16BE(SLOTS + 1, 123); // property values: the start code and the slots
  buffer[START_CODE_OFFSET] = 0x00; // DMX512 null start code
  return {
    buffer,
    slots: buffer.subarray(SLOTS_OFFSET, SLOTS_OFFSET + SLOTS),
    // The packet to send now: a copy with this sequence number (0..255) and
    // options.
    frame(sequence, terminated = false) {
      buffer[SEQUENCE_OFFSET] = sequence & 0xff;
      buffer[OPTIONS_OFFSET] = terminated ? STREAM_TERMINATED : 0;
      return Buffer.from(buffer);
    },
  };
}

// The universe's multicast group, 239.255.<high byte>.<low byte>.
const multicastGroup = (universe) => `239.255.${universe >> 8}.${universe & 0xff}`;

module.exports = { PACKET_SIZE, SLOTS, STREAM_TERMINATED, createPacket, multicastGroup, nameBytes };
