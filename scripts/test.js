#!/usr/bin/env node
'use strict';
// `npm test`: the native suites (ctest), the JavaScript suites on this
// Node.js, then the Windows leg under wine when its toolchain is here.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const inCi = process.env.CI === 'true';

function run(title, command, args, options = {}) {
  console.log(`\n=== ${title}: ${command} ${args.join(' ')}`);
  const started = Date.now();
  const result = spawnSync(command, args, { stdio: 'inherit', cwd: root, ...options });
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (result.error) {
    console.error(`${title}: could not run ${command}: ${result.error.message}`);
    return false;
  }
  console.log(`=== ${title}: ${result.status === 0 ? 'passed' : 'FAILED'} in ${seconds} s`);
  return result.status === 0;
}

function has(command) {
  return spawnSync('sh', ['-c', `command -v ${command}`], { stdio: 'ignore' }).status === 0;
}

if (!fs.existsSync(path.join(buildDir, 'broadcast-config.json'))) {
  console.error('No build found: run `npm run build` first.');
  process.exit(1);
}

// Named one by one: `node --test <folder>` is refused by Node.js 22 and later.
const jsSuites = fs
  .readdirSync(path.join(root, 'test', 'js'))
  .filter((name) => name.endsWith('.test.js'))
  .sort()
  .map((name) => path.join('test', 'js', name));
const jsOnly = process.argv.includes('--js-only');

let ok = true;
if (!jsOnly) {
  ok = run('native suites', 'ctest', ['--test-dir', buildDir, '--output-on-failure']) && ok;
}
ok = run('JavaScript suites', process.execPath, ['--test', ...jsSuites], {
  env: { ...process.env, BROADCAST_BUILD_DIR: buildDir },
}) && ok;
if (jsOnly) process.exit(ok ? 0 : 1);
// The package as built and as installed (test/package): after the suites above.
const packageSuites = fs.readdirSync(path.join(root, 'test', 'package'))
  .filter((name) => name.endsWith('.test.js')).sort().map((name) => path.join('test', 'package', name));
ok = run('package', process.execPath, ['--test', '--test-concurrency=1', ...packageSuites], {
  env: { ...process.env, BROADCAST_BUILD_DIR: buildDir },
}) && ok;

const windowsScript = path.join(root, 'scripts', 'windows', 'test.sh');
const toolchain = ['x86_64-w64-mingw32-g++-posix', 'wine'].filter((c) => !has(c));
if (process.env.BROADCAST_SKIP_WINDOWS === '1') {
  console.log('\n=== Windows leg: skipped (BROADCAST_SKIP_WINDOWS=1)');
} else if (!fs.existsSync(windowsScript)) {
  console.log('\n=== Windows leg: not set up in this checkout');
} else if (toolchain.length > 0) {
  const message = `Windows leg NOT RUN: missing ${toolchain.join(', ')} ` +
    '(apt-get install g++-mingw-w64-x86-64 mingw-w64-tools wine64)';
  console.log(`\n=== ${message}`);
  if (inCi) {
    console.error('In CI the Windows leg is required.');
    ok = false;
  }
} else {
  ok = run('Windows leg', 'bash', [windowsScript]) && ok;
}

process.exit(ok ? 0 : 1);
