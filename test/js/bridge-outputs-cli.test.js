'use strict';
// `lighting-broadcast bridge` with the strip, Art-Net and the page, in a
// child process against the simulator's show: dmxnet (a real Art-Net peer)
// takes the show's colours laid out and dimmed as the flags say, the page's
// stream carries the show's true colours, and the flags' mistakes are one
// clear line each.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');
const readline = require('node:readline');

const { freePort, sleep } = require('./bridge-helpers');
const { isWindows, sendSignal } = require('./harness');
const { showEvent, spawnCli, splitRecord } = require('./cli-child');

// The show's effect frames by the key of their words.
const SHOW = new Set();
for (let i = 0; i < 25; ++i) {
  const e = showEvent(i);
  if (e.type === 'effect') SHOW.add(e.words.join());
}
const css = (w) => `#${[w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff].map((c) => c.toString(16).padStart(2, '0')).join('')}`;

function run(args, { show = 100 } = {}) {
  const child = spawnCli(['bridge', ...args], { library: 'full', show, record: true });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
  const done = new Promise((resolve) => child.on('close', (status) => {
    clearTimeout(timer);
    const records = stdout.split(/\r?\n/).filter(Boolean).map((line) => JSON.parse(line));
    resolve({ status, records, stdout, ...splitRecord(stderr) });
  }));
  return { child, done, started: () => stdout.includes('"type":"start"') };
}

async function until(predicate, what, ms = 20000) {
  const deadline = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`no ${what} after ${ms} ms`);
    await sleep(10);
  }
}

// The page's stream: its first data message once the show is on. The
// start line comes as the page starts listening: a refused connection is
// tried again.
async function firstColours(port) {
  for (let tries = 0; ; ++tries) {
    try {
      return await streamColours(port);
    } catch (error) {
      if (error.code !== 'ECONNREFUSED' || tries >= 100) throw error;
      await sleep(50);
    }
  }
}

function streamColours(port) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/events' }, (res) => {
      res.setEncoding('utf8');
      let text = '';
      res.on('data', (chunk) => {
        text += chunk;
        for (const match of text.matchAll(/^data: (.*)$/gm)) {
          const state = JSON.parse(match[1]);
          if (state.colours !== null) {
            req.destroy();
            resolve(state);
            return;
          }
        }
      });
    });
    req.on('error', reject);
  });
}

test('the show on Art-Net (10 pixels, repeat, reversed, at half brightness) and on the page', { timeout: 60000 }, async () => {
  const artnetPort = await freePort('udp');
  const httpPort = await freePort('tcp');
  const peer = spawn(process.execPath, [path.join(__dirname, 'dmxnet-peer.js'), String(artnetPort), '3'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const frames = [];
  let ready = false;
  readline.createInterface({ input: peer.stdout }).on('line', (line) => {
    if (line === 'ready') ready = true;
    else frames.push(JSON.parse(line).data);
  });
  try {
    await until(() => ready, 'dmxnet');
    // Ended by SIGTERM once seen; under wine (no signals) by --duration.
    const bridge = run(['--json', '--duration', isWindows ? '8' : '30', '--artnet', `3@127.0.0.1`, '--artnet-port', String(artnetPort), '--pixels', '10',
      '--layout', 'repeat', '--reverse', '--brightness', '50', '--http', `127.0.0.1:${httpPort}`]);
    await until(bridge.started, 'start line');
    const page = await firstColours(httpPort);
    await until(() => frames.length > 0, 'ArtDmx at dmxnet');
    if (!isWindows) sendSignal(bridge.child, 'SIGTERM');
    const result = await bridge.done;
    assert.strictEqual(result.status, 0, result.stderr);
    const start = result.records.find((r) => r.type === 'start');
    assert.deepStrictEqual(start.targets.artnet, { universe: 3, universes: 1, address: 1, destination: '127.0.0.1', port: artnetPort, fps: 40 });
    assert.deepStrictEqual(start.targets.http, { url: `http://127.0.0.1:${httpPort}/` });
    assert.deepStrictEqual(start.targets.strip, { pixels: 10, layout: 'repeat', reverse: true, brightness: 50, gamma: 1 });

    // The page: true colours, one of the show's frames.
    const words = page.colours.map((c) => parseInt(c.slice(1), 16)).map((rgb) => ((rgb & 0xff) << 16) | (rgb & 0xff00) | (rgb >> 16));
    assert.ok(SHOW.has(words.join()), `not a frame of the show: ${page.colours}`);
    assert.deepStrictEqual(page.colours, words.map(css));
    // Art-Net: every frame is a frame of the show, reversed repeat, halved.
    const half = (v) => Math.round(v / 2);
    for (const data of frames) {
      const pixels = [];
      for (let i = 0; i < 10; ++i) pixels.push(data.slice(3 * i, 3 * i + 3));
      // Pixel i shows CL((9 - i) % 5 + 1); pixel 9 is CL1.
      const shown = [9, 8, 7, 6, 5].map((i) => pixels[i]);
      const match = [...SHOW].map((key) => key.split(',').map(Number)).find((ws) =>
        ws.every((w, k) => JSON.stringify(shown[k]) === JSON.stringify([half(w & 0xff), half((w >> 8) & 0xff), half((w >> 16) & 0xff)])));
      assert.ok(match, `not a dimmed frame of the show: ${JSON.stringify(pixels)}`);
      assert.deepStrictEqual(pixels.slice(0, 5), pixels.slice(5), 'repeat: the second five as the first');
      assert.ok(data.slice(30).every((v) => v === 0));
    }
  } finally {
    peer.kill();
  }
});

test('the strip\'s, Art-Net\'s and the page\'s flags: mistakes are one line naming the flag', { timeout: 60000 }, async () => {
  const cases = [
    [['--artnet', 'x'], /--artnet needs UNIVERSE, UNIVERSE:ADDRESS or UNIVERSE\[:ADDRESS\]@HOST, not "x"/],
    [['--artnet', '32768'], /--artnet universe must be a whole number from 0 to 32767, not 32768/],
    [['--artnet', '0:499'], /--artnet address must be a whole number from 1 to 498/],
    [['--artnet', '32767', '--pixels', '171'], /171 pixels from --artnet universe 32767 take 2 universes/],
    [['--sacn', '1', '--pixels', '0'], /--pixels must be a whole number from 1 to 10880, not 0/],
    [['--sacn', '1', '--layout', 'zigzag'], /--layout needs spread or repeat, not "zigzag"/],
    [['--sacn', '1', '--brightness', '101'], /--brightness must be a number from 0 to 100, not 101/],
    [['--sacn', '1', '--gamma', '3.5'], /--gamma must be a number from 1 to 3, not 3.5/],
    [['--http', '8080', '--pixels', '60'], /--pixels needs --sacn or --artnet/],
    [['--http', '8080', '--reverse'], /--reverse needs --sacn or --artnet/],
    [['--http', 'localhost'], /--http needs \[HOST:\]PORT, not "localhost"/],
    [['--http', '70000'], /--http port must be a whole number from 0 to 65535, not 70000/],
    [['--sacn', '1', '--artnet-port', '6455'], /--artnet-port needs --artnet/],
  ];
  for (const [args, message] of cases) {
    const result = await run(args, { show: null }).done;
    assert.strictEqual(result.status, 1, `${args}: ${result.stderr}`);
    assert.match(result.stderr, message, String(args));
    assert.ok(result.stderr.trim().split(/\r?\n/).length <= 2, `${args}: ${result.stderr}`);
    if (result.record) assert.strictEqual(result.record.Init, 0, `${args}: Init not called`);
  }
});

test('the page\'s port in use: one line naming it, exit status 1, the library let go', { timeout: 30000 }, async () => {
  const holder = http.createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  try {
    const result = await run(['--json', '--http', `127.0.0.1:${holder.address().port}`]).done;
    assert.strictEqual(result.status, 1, `${result.stdout}\n${result.stderr}`);
    assert.match(result.stderr, new RegExp(`^lighting-broadcast: cannot serve the page on 127\\.0\\.0\\.1:${holder.address().port}: EADDRINUSE\\n`));
    assert.strictEqual(result.records.at(-1).reason, 'http listen');
    assert.deepStrictEqual([result.record.Init, result.record.UnInit], [1, 1]);
  } finally {
    holder.close();
  }
});
