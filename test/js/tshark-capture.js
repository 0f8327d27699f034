'use strict';
// A loopback capture by Wireshark's command-line reader, for checking what
// was sent with a decoder nobody here wrote. Capturing on `lo` needs root;
// captureSkip() says why a capture test cannot run (in CI, where tshark is
// installed and the run is root, it never skips).
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const inCi = process.env.CI === 'true';

function captureSkip() {
  let reason = null;
  if (process.platform !== 'linux') reason = 'NOT RUN: loopback captures are made on Linux';
  else if (spawnSync('tshark', ['--version']).status !== 0) {
    reason = 'NOT RUN: tshark is not installed (apt-get install $(bash scripts/packages.sh linux))';
  } else if (process.getuid() !== 0) reason = 'NOT RUN: capturing on lo needs root';
  if (reason !== null && inCi && process.platform === 'linux') throw new Error(reason.replace('NOT RUN: ', ''));
  return reason ?? false;
}

// Captures UDP to `port` on lo while `run()` runs; returns the pcap's path.
async function captureUdp(port, run) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'capture-')), 'lo.pcap');
  const tshark = spawn('tshark', ['-i', 'lo', '-f', `udp port ${port}`, '-w', file], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`tshark did not start capturing: ${stderr}`)), 15000);
    tshark.stderr.on('data', (chunk) => {
      stderr += chunk;
      if (stderr.includes('Capturing on')) {
        clearTimeout(timer);
        resolve();
      }
    });
    tshark.on('exit', (code) => reject(new Error(`tshark ended (${code}): ${stderr}`)));
  });
  try {
    await run();
    // Packets still in the kernel's buffer reach the file before tshark ends.
    await new Promise((resolve) => setTimeout(resolve, 300));
  } finally {
    const ended = new Promise((resolve) => tshark.once('exit', resolve));
    tshark.kill('SIGINT');
    await ended;
  }
  return file;
}

// Each packet's fields as an array of strings.
function readFields(file, fields, extra = []) {
  const result = spawnSync('tshark', ['-r', file, ...extra, '-T', 'fields', '-E', 'separator=\t',
    ...fields.flatMap((f) => ['-e', f])], { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (result.status !== 0) throw new Error(`tshark -r failed: ${result.stderr}`);
  return result.stdout.split('\n').filter((line) => line !== '').map((line) => line.split('\t'));
}

module.exports = { captureSkip, captureUdp, readFields };
