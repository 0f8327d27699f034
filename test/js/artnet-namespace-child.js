'use strict';
// Run by the Art-Net suite inside a network namespace with only lo up: the
// output with no host (so to the broadcast address) on the standard port,
// and dmxnet listening there. Prints one JSON line of what it saw.
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { ArtNetOutput } = require('../../packages/bridge/lib/artnet-output');
const { LatestState } = require('../../packages/bridge/lib/latest');

const peer = spawn(process.execPath, [path.join(__dirname, 'dmxnet-peer.js'), '6454', '5'], { stdio: ['ignore', 'pipe', 'inherit'] });
const state = new LatestState();
const out = new ArtNetOutput({ universe: 5, host: null, port: 6454, fps: 40, keepAliveMs: 800, pixels: 5,
  layout: 'spread', reverse: false, address: 1, brightness: 100, gamma: 1 }, state, 'bgr');
const timer = setTimeout(() => {
  console.error('no ArtDmx reached dmxnet');
  peer.kill();
  process.exit(1);
}, 10000);
readline.createInterface({ input: peer.stdout }).on('line', async (line) => {
  if (line === 'ready') {
    await out.start();
    state.effect([0x0000ff, 0x00ff00, 0xff0000, 0, 0]);
    return;
  }
  const { universe, data } = JSON.parse(line);
  clearTimeout(timer);
  await out.close();
  peer.kill();
  console.log(JSON.stringify({ destination: out.destination, interfaces: Object.keys(os.networkInterfaces()), universe,
    data: data.slice(0, 9) }));
});
