#!/usr/bin/env node
'use strict';
// `npm run build [-- --CDNAME=VALUE ...]`: configures, then builds build/.
// `cmake-js build` alone skips configuring when build/ already has a cache,
// so a changed setting (say --CDBROADCAST_APPLICATION_ID=...) would be
// silently ignored there; configuring every time makes it take effect, and
// makes a malformed value fail the build.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [root] });
const args = process.argv.slice(2);
// build/ unless told otherwise (--out DIR, as cmake-js takes it).
const out = args.includes('--out') || args.includes('-O') ? [] : ['--out', 'build'];

for (const command of ['configure', 'build']) {
  const result = spawnSync(process.execPath, [cmakeJs, command, ...out, ...args], {
    cwd: root,
    stdio: 'inherit',
  });
  if (result.error) throw result.error;
  if (result.status !== 0) process.exit(result.status === null ? 1 : result.status);
}
