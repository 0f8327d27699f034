'use strict';
// The live page in a real browser (Debian's headless Chromium, driven by
// playwright-core with that browser's path): the zones' rendered colours in
// order, a restart of the bridge followed by the page on its own, the
// one-zone and transparent views, and a screenshot kept for CI
// (artifacts/bridge-page.png; not compared). Then what the server refuses,
// read with plain HTTP; and a slow viewer held to one message.
const test = require('node:test');
const assert = require('node:assert');
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const { createBridge } = require('lighting-broadcast-bridge');
const { inCi } = require('./bridge-helpers');

const ARTIFACTS = process.env.BROADCAST_ARTIFACTS || path.join(__dirname, '..', '..', 'artifacts');
const CHROMIUM = process.env.BROADCAST_CHROMIUM || ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((f) => fs.existsSync(f));

function browserSkip() {
  if (process.platform !== 'linux') return 'NOT RUN: the page is checked in Linux Chromium';
  // playwright-core asks for Node.js 20 or later; the page is the same whatever runs the bridge.
  if (!process.versions.bun && typeof globalThis.Deno === 'undefined' && Number(process.versions.node.split('.')[0]) < 20) {
    return 'NOT RUN: playwright-core needs Node.js 20 or later';
  }
  if (CHROMIUM) return false;
  const reason = 'chromium is not installed (apt-get install $(bash scripts/packages.sh linux))';
  if (inCi) throw new Error(`${reason}; CI must have it`);
  return `NOT RUN: ${reason}`;
}

// Chromium's sandbox cannot start as root; anyone else keeps it. Chromium
// is not ours to check: it runs without the sanitizer runtime that a
// sanitizer leg preloads into the suites' children (with it, it never
// comes up).
async function launch() {
  const { chromium } = require('playwright-core');
  const args = ['--disable-gpu', ...(process.getuid() === 0 ? ['--no-sandbox'] : [])];
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args, env, timeout: 30000 });
}

const effect = (source, words) => source.emit('effect', {}, words);
const rgbOf = (word) => `rgb(${word & 0xff}, ${(word >> 8) & 0xff}, ${(word >> 16) & 0xff})`;

// The rendered zones' background colours, left to right.
const zoneColours = (page) => page.$$eval('.zone', (zones) => zones.map((z) => getComputedStyle(z).backgroundColor));

async function showsColours(page, words, what) {
  const expected = words.map(rgbOf);
  await page.waitForFunction((want) => {
    const seen = [...document.querySelectorAll('.zone')].map((z) => getComputedStyle(z).backgroundColor);
    return JSON.stringify(seen) === JSON.stringify(want);
  }, expected, { timeout: 10000 }).catch(async () => {
    assert.fail(`${what}: the page shows ${JSON.stringify(await zoneColours(page))}, not ${JSON.stringify(expected)}`);
  });
}

test('the page in Chromium: the colours in order, a bridge restart, one zone, transparent', { skip: browserSkip(), timeout: 90000 }, async () => {
  const show = [0x0000ff, 0x0080ff, 0x00ff00, 0xff8000, 0xff00ff];
  const after = [0x202020, 0x404040, 0x606060, 0x808080, 0xa0a0a0];
  let source = new EventEmitter();
  let bridge = createBridge({ source, http: { port: 0 } });
  await bridge.ready();
  const url = bridge.targets.http.url;
  const { port } = new URL(url);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 400 } });
    const violations = [];
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) violations.push(m.text()); });
    effect(source, show);
    source.emit('status', 7);
    await page.goto(url);
    await showsColours(page, show, 'the first show');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('status 7'), null, { timeout: 10000 });
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'bridge-page.png') });

    // The bridge stops and a new one starts on the same port: the page
    // finds it by itself, without a reload.
    await bridge.close();
    await page.waitForFunction(() => document.getElementById('status').classList.contains('offline'), null, { timeout: 10000 });
    source = new EventEmitter();
    bridge = createBridge({ source, http: { port: Number(port) } });
    await bridge.ready();
    effect(source, after);
    await showsColours(page, after, 'after the restart');

    const single = await browser.newPage({ viewport: { width: 640, height: 360 } });
    await single.goto(`${url}?zone=3&transparent`);
    await showsColours(single, after, 'the one-zone view');
    const view = await single.evaluate(() => {
      const shown = [...document.querySelectorAll('.zone')].filter((z) => getComputedStyle(z).display !== 'none');
      const box = shown[0].getBoundingClientRect();
      return { shown: shown.map((z) => z.id), box: [box.width, box.height],
        background: getComputedStyle(document.body).backgroundColor, status: getComputedStyle(document.getElementById('status')).display };
    });
    assert.deepStrictEqual(view, { shown: ['zone3'], box: [640, 360], background: 'rgba(0, 0, 0, 0)', status: 'none' });
    assert.deepStrictEqual(violations, []);
  } finally {
    await browser.close();
    await bridge.close();
  }
});

function get(port, pathname, { method = 'GET', host = `127.0.0.1:${port}` } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: pathname, method, headers: { host } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        body += chunk;
        if (res.headers['content-type'] === 'text/event-stream') resolve({ res, req, body });
      });
      res.on('end', () => resolve({ res, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('nothing but the page is served, under a strict policy, to at most the viewers set', { timeout: 30000 }, async () => {
  const source = new EventEmitter();
  const bridge = createBridge({ source, http: { port: 0, maxViewers: 3 } });
  const streams = [];
  try {
    await bridge.ready();
    const port = Number(new URL(bridge.targets.http.url).port);
    const page = await get(port, '/');
    assert.strictEqual(page.res.statusCode, 200);
    const csp = page.res.headers['content-security-policy'];
    assert.match(csp, /default-src 'none'/);
    assert.match(csp, /script-src 'self'/);
    assert.doesNotMatch(csp, /unsafe/);
    const cases = [
      ['/favicon.ico', {}, 404],
      ['/../package.json', {}, 404],
      ['/page.js', { method: 'POST' }, 405],
      ['/', { host: 'attacker.example:80' }, 421],
      ['/page.css', {}, 200],
    ];
    for (const [pathname, options, status] of cases) {
      const { res } = await get(port, pathname, options);
      assert.strictEqual(res.statusCode, status, `${options.method ?? 'GET'} ${pathname} ${options.host ?? ''}`);
    }
    effect(source, [1, 2, 3, 4, 5]);
    for (let i = 0; i < 3; ++i) streams.push(await get(port, '/events'));
    assert.match(streams[0].body, /^retry: \d+\n\n/);
    const refused = await get(port, '/events');
    assert.strictEqual(refused.res.statusCode, 503);
    assert.strictEqual(bridge.stats().http.viewers, 3);
  } finally {
    for (const s of streams) s.req.destroy();
    await bridge.close();
  }
});

test('a viewer that reads slowly holds one message at most and then gets the latest, not a backlog', async () => {
  const { Writable } = require('node:stream');
  const { LatestWriter } = require('../../packages/bridge/lib/latest-writer');
  // A reader that takes nothing until let go: each write waits for it.
  const waiting = [];
  const received = [];
  const slow = new Writable({
    highWaterMark: 64,
    write(chunk, encoding, done) {
      received.push(String(chunk));
      waiting.push(done);
    },
  });
  let latest = '';
  const viewer = new LatestWriter(slow, () => Buffer.from(latest));
  const most = { bytes: 0 };
  for (let i = 0; i < 1000; ++i) {
    latest = `data: ${'x'.repeat(100)} ${i}\n\n`;
    viewer.write(Buffer.from(latest));
    most.bytes = Math.max(most.bytes, slow.writableLength);
  }
  assert.ok(most.bytes <= latest.length, `the stream held ${most.bytes} bytes`);
  // The reader catches up: the first message, then the latest, and that is all.
  while (waiting.length > 0) {
    waiting.shift()();
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.deepStrictEqual(received.map((m) => m.trim().split(' ').pop()), ['0', '999']);
});
