'use strict';
// A loopback capture decoded by Wireshark's command-line reader, for
// checking what was sent with a decoder nobody here wrote. Capturing on
// `lo` needs root; captureSkip() says why a capture test cannot run (in CI,
// where tshark is installed and the run is root, it never skips).
const { spawn, spawnSync } = require('node:child_process');
const dgram = require('node:dgram');
const { toolEnv } = require('./bridge-helpers');

const inCi = process.env.CI === 'true';

function captureSkip() {
  let reason = null;
  if (process.platform !== 'linux') reason = 'NOT RUN: loopback captures are made on Linux';
  else if (spawnSync('tshark', ['--version'], { env: toolEnv() }).status !== 0) {
    reason = 'NOT RUN: tshark is not installed (apt-get install $(bash scripts/packages.sh linux))';
  } else if (process.getuid() !== 0) reason = 'NOT RUN: capturing on lo needs root';
  if (reason !== null && inCi && process.platform === 'linux') throw new Error(reason.replace('NOT RUN: ', ''));
  return reason ?? false;
}

// Decodes UDP to `port` on lo while `run()` runs; returns each packet's
// `fields` as strings. tshark's "Capturing on" comes before the capture
// really starts, so probes are sent until one is seen, to a port of the
// capture's own (free, held by a sink: no other test's receiver gets them).
async function captureUdp(port, fields, run, decodeAs = []) {
  // Someone listens on both ports, as a receiver would: a port nobody holds
  // answers with ICMP "unreachable", and some hosts (Bun) then fail the next
  // send on that socket.
  const sinks = [dgram.createSocket('udp4'), dgram.createSocket('udp4')];
  await Promise.all(sinks.map((sink, i) => new Promise((resolve, reject) => {
    sink.once('error', reject);
    sink.bind(i === 0 ? port : 0, '127.0.0.1', resolve);
  })));
  const probePort = sinks[1].address().port;
  // tshark is not ours to check: it runs without the sanitizer runtime that
  // a sanitizer leg preloads into the suites' children (with it, its
  // capture child sees nothing and tshark does not end on SIGINT).
  const tshark = spawn('tshark', ['-i', 'lo', '-l', '-f', `udp port ${port} or udp port ${probePort}`, ...decodeAs,
    '-T', 'fields', '-E', 'separator=\t', '-e', 'udp.dstport', ...fields.flatMap((f) => ['-e', f])],
  { stdio: ['ignore', 'pipe', 'pipe'], env: toolEnv() });
  let stderr = '';
  tshark.stderr.on('data', (chunk) => { stderr += chunk; });
  const rows = [];
  let probed;
  const seenProbe = new Promise((resolve) => { probed = resolve; });
  // Lines split here: Bun's readline loses some of these long lines.
  let pending = '';
  tshark.stdout.setEncoding('utf8');
  tshark.stdout.on('data', (chunk) => {
    const lines = (pending + chunk).split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const [dstport, ...values] = line.split('\t');
      if (Number(dstport) === probePort) probed();
      else rows.push(values);
    }
  });
  const ended = new Promise((resolve) => tshark.once('close', resolve));
  const probe = dgram.createSocket('udp4');
  let send = null;
  let timer = null;
  try {
    await new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`tshark captured nothing in 15 s: ${stderr}`)), 15000);
      send = setInterval(() => probe.send('probe', probePort, '127.0.0.1'), 50);
      ended.then(() => reject(new Error(`tshark ended: ${stderr}`)));
      seenProbe.then(resolve);
    });
    clearTimeout(timer);
    clearInterval(send);
    await run();
    // What is still in the kernel's buffer reaches tshark before it stops.
    await new Promise((resolve) => setTimeout(resolve, 300));
  } finally {
    // Also when the capture never started: no probe after the socket closes.
    clearTimeout(timer);
    clearInterval(send);
    probe.close();
    for (const sink of sinks) sink.close();
    tshark.kill('SIGINT');
    // One that does not end on SIGINT is not left behind, nor waited for.
    const kill = setTimeout(() => tshark.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(kill);
  }
  return rows;
}

module.exports = { captureSkip, captureUdp };
