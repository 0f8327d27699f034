'use strict';
// The bridge keeping up with a fast library, in a process of its own:
// `node bench/bridge.js '{"rate":100000,"seconds":2}'` feeds a plain
// EventEmitter with effect events the way the package's emitter delivers
// them (a new object and array per event) at `rate` a second, into a bridge
// sending sACN to a socket of its own on 127.0.0.1, and prints one JSON line:
// the rate kept up with, the JS thread's time per event, frames a second,
// heap growth and event-loop delay. Events come in batches every millisecond
// or so, as the addon delivers a burst on one wake-up of the JS thread.
const dgram = require('node:dgram');
const { EventEmitter } = require('node:events');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { createBridge } = require('lighting-broadcast-bridge');

const { rate = 100000, seconds = 2, fps = 40 } = JSON.parse(process.argv[2] || '{}');

function heapMb() {
  global.gc();
  return process.memoryUsage().heapUsed / (1024 * 1024);
}

async function main() {
  const socket = dgram.createSocket('udp4');
  let frames = 0;
  socket.on('message', () => ++frames);
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const source = new EventEmitter();
  const bridge = createBridge({ source, sacn: { universe: 1, unicast: '127.0.0.1', port: socket.address().port, fps } });
  // Warm up, then measure from a clean heap.
  for (let i = 0; i < 20000; ++i) source.emit('effect', { CL1: i, CL2: 0, CL3: 0, CL4: 0, CL5: 0 }, [i, 0, 0, 0, 0]);
  const heapBefore = heapMb();
  const delay = monitorEventLoopDelay({ resolution: 1 });
  delay.enable();
  frames = 0;
  let fed = 0;
  let busyMs = 0;
  const started = performance.now();
  await new Promise((resolve) => {
    const feed = () => {
      const now = performance.now();
      const elapsed = now - started;
      const due = Math.min(Math.floor((elapsed / 1000) * rate), rate * seconds);
      for (; fed < due; ++fed) {
        const w = fed & 0xffffff;
        source.emit('effect', { CL1: w, CL2: w + 1, CL3: w + 2, CL4: w + 3, CL5: w + 4 }, [w, w + 1, w + 2, w + 3, w + 4]);
      }
      busyMs += performance.now() - now;
      if (fed >= rate * seconds) resolve();
      else setTimeout(feed, 1);
    };
    setImmediate(feed);
  });
  const wallMs = performance.now() - started;
  delay.disable();
  await new Promise((resolve) => setTimeout(resolve, 100));
  const stats = bridge.stats();
  await bridge.close();
  socket.close();
  const heapAfter = heapMb();
  process.stdout.write(`${JSON.stringify({
    result: {
      offered: rate,
      handled: stats.effects - 20000,
      keptUp: ((stats.effects - 20000) * 1000) / wallMs,
      nsPerEvent: (busyMs * 1e6) / fed,
      busyShare: busyMs / wallMs,
      framesPerSecond: (frames * 1000) / wallMs,
      heapGrowthMb: heapAfter - heapBefore,
      loopDelayP99Ms: delay.percentile(99) / 1e6,
    },
  })}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
