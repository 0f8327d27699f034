'use strict';
// A real Art-Net peer for the tests: the npm package dmxnet's receiver, in a
// process of its own (dmxnet keeps timers of its own and never closes).
//   node dmxnet-peer.js PORT PORT_ADDRESS...
// Prints "ready", then a JSON line { universe, data } for every ArtDmx it
// takes. It listens on PORT of every address but answers only on loopback.
const dmxlib = require('dmxnet');

const [port, ...universes] = process.argv.slice(2).map(Number);
const dmx = new dmxlib.dmxnet({ listen: port, hosts: ['127.0.0.1'], log: { level: 'error' } });
for (const universe of universes) {
  const receiver = dmx.newReceiver({ net: universe >> 8, subnet: (universe >> 4) & 15, universe: universe & 15 });
  receiver.on('data', (data) => process.stdout.write(`${JSON.stringify({ universe, data })}\n`));
}
dmx.listener4.on('listening', () => process.stdout.write('ready\n'));
