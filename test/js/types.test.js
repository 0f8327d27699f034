'use strict';
// The package's types (lib/index.d.ts): correct use compiles, wrong use does
// not (test/types/misuse.ts marks each wrong line with @ts-expect-error).
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');

test('tsc accepts the correct uses and refuses each wrong one', () => {
  const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
  const run = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'test', 'types')], {
    cwd: root,
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.strictEqual(run.error, undefined, String(run.error));
  assert.strictEqual(run.status, 0, `tsc:\n${run.stdout}${run.stderr}`);
});
