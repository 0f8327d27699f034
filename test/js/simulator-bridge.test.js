'use strict';
// `lighting-broadcast bridge --simulate FILE`: a show file played through the
// simulator reaches the lights, as Wireshark's E1.31 dissector reads the
// bridge's sACN on a loopback capture: each effect's colours in turn, in the
// show's order, with no vendor library anywhere.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { addonPath } = require('./harness');
const { freePort } = require('./bridge-helpers');
const { captureSkip, captureUdp } = require('./tshark-capture');

const CLI = path.join(__dirname, '..', '..', 'bin', 'lighting-broadcast.js');

test('bridge --simulate FILE: the show\'s colours on sACN, in order, then the bridge ends with the show', {
  skip: captureSkip(), timeout: 60000,
}, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-bridge-sim-'));
  try {
    // COLORREF words (0x00BBGGRR), 150 ms apart: longer than the bridge's
    // frame, so that each is sent.
    const effects = [
      [0x0000ff, 0x00ff00, 0xff0000, 0x000000, 0xffffff],
      [0x102030, 0x405060, 0x708090, 0xa0b0c0, 0xd0e0f0],
      [0xffffff, 0x000000, 0x0000ff, 0x00ff00, 0xff0000],
    ];
    const file = path.join(dir, 'show.jsonl');
    fs.writeFileSync(file, effects.map((effect, i) => JSON.stringify({ t: i * 150, thread: i % 2, effect })).join('\n'));
    const port = await freePort('udp');
    let result;
    const rows = await captureUdp(port, ['acn.dmx.data'], async () => {
      const env = { ...process.env, LIGHTING_BROADCAST_ADDON: addonPath, LD_LIBRARY_PATH: '' };
      delete env.BROADCAST_SIMULATOR_SHOW;
      const child = spawn(process.execPath, [CLI, 'bridge', '--sacn', '1', '--sacn-unicast', '127.0.0.1', '--sacn-port', String(port),
        '--simulate', file, '--json'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (chunk) => { stdout += chunk; });
      child.stderr.on('data', (chunk) => { stderr += chunk; });
      const status = await new Promise((resolve) => child.on('close', resolve));
      result = { status, stdout, stderr };
    }, ['--enable-heuristic', 'acn', '-o', 'acn.dmx_enable:TRUE', '-o', 'acn.dmx_display_view:Hex', '-o',
      'acn.dmx_display_zeros:TRUE', '-o', 'acn.dmx_display_leading_zeros:TRUE']);
    assert.strictEqual(result.status, 0, result.stderr);
    const stop = JSON.parse(result.stdout.trim().split('\n').at(-1));
    assert.deepStrictEqual([stop.type, stop.reason, stop.effects], ['stop', 'show ended', 3]);
    // Slots 1..15: CL1..CL5 as R, G, B.
    const hex = (data) => data.split(',').filter((row) => row.includes(':'))
      .flatMap((row) => row.slice(row.indexOf(':') + 1).split(/[\s|]+/).filter(Boolean)).join('').toLowerCase().slice(0, 30);
    const rgb = (words) => Buffer.from(words.flatMap((w) => [w & 0xff, (w >>> 8) & 0xff, (w >>> 16) & 0xff])).toString('hex');
    const seen = rows.map(([data]) => hex(data)).filter((slots, i, all) => i === 0 || slots !== all[i - 1]);
    const wanted = effects.map(rgb);
    // Each effect in turn, however many frames repeat it (a blackout or an
    // end of stream may follow).
    assert.deepStrictEqual(seen.filter((slots) => wanted.includes(slots)), wanted, `frames: ${seen.join(' ')}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
