'use strict';
// The far ends of the bridge's benchmark with outputs, in a process of their
// own so that their work is not counted on the bridge's JS thread: a UDP
// sink for the DMX packets and `viewers` Server-Sent Events clients of the
// live page.
//   node bench/bridge-peers.js VIEWERS   prints {"udpPort":P} when the sink
// listens; then reads the page's URL on stdin, connects the viewers and
// prints {"viewers":N}; at the end of stdin prints the counts.
const dgram = require('node:dgram');
const http = require('node:http');
const readline = require('node:readline');

const viewers = Number(process.argv[2] || 100);
const counts = { packets: 0, bytes: 0, messages: 0, viewers: 0 };
const sink = dgram.createSocket('udp4');
sink.on('message', (msg) => {
  ++counts.packets;
  counts.bytes += msg.length;
});
sink.bind(0, '127.0.0.1', () => process.stdout.write(`${JSON.stringify({ udpPort: sink.address().port })}\n`));

const requests = [];
readline.createInterface({ input: process.stdin }).on('line', (url) => {
  const agent = new http.Agent({ keepAlive: true, maxSockets: viewers });
  for (let i = 0; i < viewers; ++i) {
    const req = http.get(`${url}events`, { agent }, (res) => {
      if (++counts.viewers === viewers) process.stdout.write(`${JSON.stringify({ viewers })}\n`);
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        for (let at = chunk.indexOf('data:'); at !== -1; at = chunk.indexOf('data:', at + 5)) ++counts.messages;
      });
    });
    req.on('error', () => {});
    requests.push(req);
  }
}).on('close', () => {
  process.stdout.write(`${JSON.stringify(counts)}\n`);
  for (const req of requests) req.destroy();
  sink.close();
});
