#!/usr/bin/env node
'use strict';
// `npm test`: the native suites (ctest), the JavaScript suites on this
// Node.js, then the Windows leg under wine when its toolchain is here.
//   --js-only   the JavaScript suites alone
//   --stress    the stress suites alone, one at a time (npm run test:stress;
//               BROADCAST_STRESS=ci for the shorter form CI runs)
//   --windows-required   only answers whether the Windows leg is required
//               here (exit 0) or may be reported NOT RUN (exit 1)
//
// This script owns the policy on the Windows leg; scripts/ci.sh asks it.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { suites } = require('./suites');
const { makeSetup } = require('./setup');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');

// In CI (CI=true) the Windows leg is required: a missing or unusable
// toolchain fails the run. Elsewhere the leg is reported NOT RUN.
function windowsLegRequired(env = process.env) {
  return env.CI === 'true';
}

if (process.argv.includes('--windows-required')) process.exit(windowsLegRequired() ? 0 : 1);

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

// The Windows leg's Debian packages that are not installed.
function missingWindowsPackages() {
  const script = 'source scripts/packages.sh && packages_missing windows';
  const result = spawnSync('bash', ['-c', script], { cwd: root, encoding: 'utf8' });
  if (result.status !== 0) return ['(scripts/packages.sh failed)'];
  return result.stdout.split('\n').filter(Boolean);
}

// On a fresh clone this is the only command to type: the packages, npm ci
// and the build come first (scripts/setup.js). The Windows leg's packages
// are wanted, not required: without them the leg says it is not run.
const setup = makeSetup({
  say: (text) => console.log(`[test] ${text}`),
  fail: (text) => {
    console.error(`[test] ${text}`);
    process.exit(1);
  },
});
setup.installPackages('linux');
if (!process.argv.includes('--js-only') && !process.argv.includes('--stress')) {
  setup.installPackages('windows', { required: false });
}
setup.npmCiAndBuild();

const jsSuites = suites('js');
const jsOnly = process.argv.includes('--js-only');
const testEnv = { ...process.env, BROADCAST_BUILD_DIR: buildDir };

if (process.argv.includes('--stress')) {
  // Each one keeps every core busy: one at a time.
  const ok = run('stress suites', process.execPath,
    ['--test', '--test-concurrency=1', ...suites('stress')], { env: testEnv });
  process.exit(ok ? 0 : 1);
}

let ok = true;
if (!jsOnly) {
  ok = run('native suites', 'ctest', ['--test-dir', buildDir, '--output-on-failure']) && ok;
}
ok = run('JavaScript suites', process.execPath, ['--test', ...jsSuites], { env: testEnv }) && ok;
if (jsOnly) process.exit(ok ? 0 : 1);
// The package as built and as installed (test/package): after the suites above.
ok = run('package', process.execPath, ['--test', '--test-concurrency=1', ...suites('package')], {
  env: testEnv,
}) && ok;

const windowsScript = path.join(root, 'scripts', 'windows', 'test.sh');
const toolchain = fs.existsSync(windowsScript) ? missingWindowsPackages() : [];
if (process.env.BROADCAST_SKIP_WINDOWS === '1') {
  console.log('\n=== Windows leg: skipped (BROADCAST_SKIP_WINDOWS=1)');
} else if (!fs.existsSync(windowsScript)) {
  console.log('\n=== Windows leg: not set up in this checkout');
} else if (toolchain.length > 0) {
  const message = `Windows leg NOT RUN: missing ${toolchain.join(', ')} ` +
    '(apt-get install $(bash scripts/packages.sh windows))';
  console.log(`\n=== ${message}`);
  if (windowsLegRequired()) {
    console.error('In CI the Windows leg is required.');
    ok = false;
  }
} else {
  ok = run('Windows leg', 'bash', [windowsScript]) && ok;
}

process.exit(ok ? 0 : 1);
