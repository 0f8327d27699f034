'use strict';
// The bridge keeping up with a fast library, in a process of its own:
// `node bench/bridge.js '{"rate":100000,"seconds":2}'` feeds a plain
// EventEmitter with effect events the way the package's emitter delivers
// them (a new object and array per event) at `rate` a second, into a bridge
// sending sACN to a socket of its own on 127.0.0.1, and prints one JSON line:
// the rate kept up with, the JS thread's time per event, frames a second,
// heap growth and event-loop delay. Events come in batches every millisecond
// or so, as the addon delivers a burst on one wake-up of the JS thread.
// Then the bridge's own cost an event: its 'effect' listener called in a
// loop with ready-made events (new colours every time), less the same loop
// calling a function that does nothing.
//
// With "strip": "sacn", "artnet" or "both", the bridge drives a strip of
// 1,360 pixels (8 universes) on that protocol at `fps`, with brightness and
// gamma, and the live page with
// `viewers` viewers; the packets' sink and the viewers run in a process of
// their own (bridge-peers.js). `outsideShare` is the JS thread's time spent
// on anything but taking the events (the outputs' ticks, sends, pushes, GC on
// that thread), from its event-loop utilisation, as a share of one core.
const { spawn } = require('node:child_process');
const dgram = require('node:dgram');
const path = require('node:path');
const readline = require('node:readline');
const { EventEmitter } = require('node:events');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const { createBridge } = require('lighting-broadcast-bridge');

const { rate = 100000, seconds = 2, fps = 40, strip = false, viewers = 100, pageRate } = JSON.parse(process.argv[2] || '{}');
const PIXELS = 1360;

// ns per call of `listener` over `events`, less the loop's own cost.
function ownCost(listener, events, rounds = 20) {
  const empty = (effect, colours) => colours;
  const time = (fn) => {
    let best = Infinity;
    for (let r = 0; r < rounds; ++r) {
      const started = process.hrtime.bigint();
      for (let i = 0; i < events.length; ++i) fn(events[i][0], events[i][1]);
      best = Math.min(best, Number(process.hrtime.bigint() - started) / events.length);
    }
    return best;
  };
  time(listener);
  time(empty);
  return time(listener) - time(empty);
}

function heapMb() {
  global.gc();
  return process.memoryUsage().heapUsed / (1024 * 1024);
}

// The peers' process; `next()` resolves with its next JSON line.
function startPeers() {
  const child = spawn(process.execPath, [path.join(__dirname, 'bridge-peers.js'), String(viewers)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const value = JSON.parse(line);
    if (waiting.length > 0) waiting.shift()(value);
    else lines.push(value);
  });
  const next = () => (lines.length > 0 ? Promise.resolve(lines.shift()) : new Promise((resolve) => waiting.push(resolve)));
  return { child, next };
}

async function main() {
  const socket = dgram.createSocket('udp4');
  let frames = 0;
  socket.on('message', () => ++frames);
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const source = new EventEmitter();
  let peers = null;
  let bridge;
  if (strip) {
    peers = startPeers();
    const { udpPort } = await peers.next();
    bridge = createBridge({ source,
      ...(strip !== 'sacn' ? { artnet: { universe: 0, host: '127.0.0.1', port: udpPort, fps } } : {}),
      ...(strip !== 'artnet' ? { sacn: { universe: 1, unicast: '127.0.0.1', port: udpPort, fps } } : {}),
      pixels: PIXELS,
      brightness: 80, gamma: 2.2, http: { port: 0, maxViewers: viewers, ...(pageRate ? { rate: pageRate } : {}) } });
    await bridge.ready();
    peers.child.stdin.write(`${bridge.targets.http.url}\n`);
    await peers.next();
  } else {
    bridge = createBridge({ source, sacn: { universe: 1, unicast: '127.0.0.1', port: socket.address().port, fps } });
  }
  // Warm up, then measure from a clean heap.
  for (let i = 0; i < 20000; ++i) source.emit('effect', { CL1: i, CL2: 0, CL3: 0, CL4: 0, CL5: 0 }, [i, 0, 0, 0, 0]);
  const heapBefore = heapMb();
  const delay = monitorEventLoopDelay({ resolution: 1 });
  delay.enable();
  frames = 0;
  let fed = 0;
  let busyMs = 0;
  const eluBefore = performance.eventLoopUtilization();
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
  const elu = performance.eventLoopUtilization(eluBefore);
  delay.disable();
  await new Promise((resolve) => setTimeout(resolve, 100));
  const stats = bridge.stats();
  const listener = source.listeners('effect')[0];
  await bridge.close();
  socket.close();
  let far = null;
  if (peers) {
    peers.child.stdin.end();
    far = await peers.next();
  }
  const heapAfter = heapMb();
  // (After the heap's figure: these events are the timing's, not the run's.)
  const ownNs = ownCost(listener, Array.from({ length: 100000 }, (_, i) => [{}, [i, i + 1, i + 2, i + 3, i + 4]]));
  process.stdout.write(`${JSON.stringify({
    result: {
      offered: rate,
      handled: stats.effects - 20000,
      keptUp: ((stats.effects - 20000) * 1000) / wallMs,
      nsPerEvent: (busyMs * 1e6) / fed,
      busyShare: busyMs / wallMs,
      // With the strip: 8 packets a frame on each protocol.
      framesPerSecond: ((far ? far.packets / (strip === 'both' ? 16 : 8) : frames) * 1000) / wallMs,
      outsideShare: (elu.active - busyMs) / wallMs,
      ...(far ? { viewers: far.viewers, pushesPerViewerPerSecond: (far.messages * 1000) / far.viewers / wallMs } : {}),
      heapGrowthMb: heapAfter - heapBefore,
      loopDelayP99Ms: delay.percentile(99) / 1e6,
      ownNs,
    },
  })}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
