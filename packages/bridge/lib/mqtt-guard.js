'use strict';
// What a broker may send a client that subscribes to nothing: CONNACK,
// PUBACK (its QoS 1 messages), PINGRESP and, in MQTT 5, DISCONNECT, all a
// few bytes long. This reads the fixed header of each incoming packet as the
// bytes arrive, before MQTT.js's parser waits for a whole packet, and drops
// the connection at the first PUBLISH it never asked for or any packet
// longer than MAX_PACKET: a header announcing 256 MiB must not make the
// bridge hold 256 MiB.

const CONNACK = 2;
const PUBACK = 4;
const PINGRESP = 13;
const DISCONNECT = 14;
const ALLOWED = new Set([CONNACK, PUBACK, PINGRESP, DISCONNECT]);
const NAMES = { 3: 'PUBLISH', 5: 'PUBREC', 6: 'PUBREL', 7: 'PUBCOMP', 9: 'SUBACK', 11: 'UNSUBACK', 15: 'AUTH' };
const MAX_PACKET = 4096;

// Watches `socket`'s incoming bytes (as the first 'data' listener, so that
// it sees each chunk before the parser does); destroys it with an Error
// (code ERR_LIGHTING_BROADCAST_MQTT_UNASKED) for a packet not allowed.
function guardIncoming(socket) {
  let header = true; // reading a fixed header, else skipping a body
  let type = 0;
  let length = 0;
  let multiplier = 1;
  let lengthBytes = -1; // -1: the type byte comes next
  let skip = 0;
  const refuse = (what) => {
    const error = new Error(`the MQTT broker sent ${what}, which this client never asked for: connection dropped`);
    error.code = 'ERR_LIGHTING_BROADCAST_MQTT_UNASKED';
    socket.destroy(error);
  };
  const onData = (chunk) => {
    let i = 0;
    while (i < chunk.length) {
      if (!header) {
        const n = Math.min(skip, chunk.length - i);
        skip -= n;
        i += n;
        if (skip === 0) header = true;
        continue;
      }
      const byte = chunk[i++];
      if (lengthBytes === -1) {
        type = byte >> 4;
        length = 0;
        multiplier = 1;
        lengthBytes = 0;
        if (!ALLOWED.has(type)) {
          refuse(`a ${NAMES[type] ?? `type ${type}`} packet`);
          return;
        }
        continue;
      }
      length += (byte & 0x7f) * multiplier;
      multiplier *= 128;
      ++lengthBytes;
      if ((byte & 0x80) !== 0 && lengthBytes < 4) continue;
      lengthBytes = -1;
      if (length > MAX_PACKET) {
        refuse(`a packet of ${length} bytes (at most ${MAX_PACKET} are taken)`);
        return;
      }
      skip = length;
      header = skip === 0;
    }
  };
  socket.on('data', onData);
  return socket;
}

module.exports = { MAX_PACKET, guardIncoming };
