'use strict';
// `npm run build` on an existing build folder: a changed application id
// takes effect, and a malformed one fails the build.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.resolve(process.env.BROADCAST_BUILD_DIR || path.join(root, 'build'));
const FIRST = '11111111-2222-3333-4444-555555555555';
const SECOND = '{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}';

// A GUID's 16 bytes as Windows lays them out, as hex.
function guidMemoryHex(text) {
  const hex = text.replace(/[{}-]/g, '').toLowerCase();
  const swap = (s) => s.match(/../g).reverse().join('');
  return swap(hex.slice(0, 8)) + swap(hex.slice(8, 12)) + swap(hex.slice(12, 16)) + hex.slice(16);
}

function build(out, id) {
  return spawnSync(process.execPath, [path.join(root, 'scripts', 'build.js'), '--out', out,
    '--CDBROADCAST_BUILD_TESTS=OFF', `--CDBROADCAST_APPLICATION_ID=${id}`], {
    cwd: root, encoding: 'utf8', timeout: 10 * 60000,
  });
}

// The 16 bytes the built addon's Init() hands to the simulator.
function initBytes(out) {
  const source = `
    const addon = require(${JSON.stringify(path.join(out, 'Release', 'broadcast_events.node'))});
    const sim = require(${JSON.stringify(path.join(buildDir, 'test-control', 'sim_control.node'))});
    addon.Init();
    console.log(JSON.stringify(sim.initGuids()));`;
  const run = spawnSync(process.execPath, ['-e', source], {
    encoding: 'utf8',
    timeout: 60000,
    env: { ...process.env, LD_LIBRARY_PATH: path.join(buildDir, 'simulator', 'full') },
  });
  assert.strictEqual(run.status, 0, run.stderr);
  return JSON.parse(run.stdout.trim().split('\n').pop());
}

test('a changed BROADCAST_APPLICATION_ID is built in; a malformed one fails the build', {
  skip: process.platform !== 'linux' && 'the Linux build',
}, (t) => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-build-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const recorded = () => JSON.parse(fs.readFileSync(path.join(out, 'Release', 'broadcast_events.json'), 'utf8'));

  let run = build(out, FIRST);
  assert.strictEqual(run.status, 0, run.stdout + run.stderr);
  assert.strictEqual(recorded().applicationId, FIRST);
  assert.deepStrictEqual(initBytes(out), [guidMemoryHex(FIRST)]);

  run = build(out, SECOND);
  assert.strictEqual(run.status, 0, run.stdout + run.stderr);
  assert.strictEqual(recorded().applicationId, 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee');
  assert.deepStrictEqual(initBytes(out), [guidMemoryHex(SECOND)]);

  run = build(out, 'not-a-guid');
  assert.notStrictEqual(run.status, 0);
  assert.match(run.stdout + run.stderr, /BROADCAST_APPLICATION_ID is not a GUID: 'not-a-guid'/);
});
