'use strict';
// Run by the sACN suite inside a network namespace with only lo up (and
// multicast on it): a bridge with no unicast host, so to the universe's
// multicast group on the standard port, and a socket that joined that group.
// Prints one JSON line of what arrived.
const dgram = require('node:dgram');
const os = require('node:os');
const { EventEmitter } = require('node:events');
const { createBridge } = require('lighting-broadcast-bridge');

const UNIVERSE = 517; // 239.255.2.5
const group = '239.255.2.5';
const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
const timer = setTimeout(() => {
  console.error('nothing reached the group');
  process.exit(1);
}, 10000);
socket.bind(5568, () => {
  socket.addMembership(group, '127.0.0.1');
  const source = new EventEmitter();
  const bridge = createBridge({ source, sacn: { universe: UNIVERSE } });
  source.emit('effect', {}, [0x0000ff, 0x00ff00, 0xff0000, 0, 0]);
  socket.once('message', async (message) => {
    clearTimeout(timer);
    const { port } = socket.address();
    await bridge.close();
    socket.close();
    console.log(JSON.stringify({
      destination: bridge.targets.sacn.destination, port, interfaces: Object.keys(os.networkInterfaces()),
      bytes: message.length, slots: [...message.subarray(126, 135)],
    }));
  });
});
