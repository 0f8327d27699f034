'use strict';
// The set-up that `npm run demo` and `npm test` do before their own work, so
// that on a fresh Debian 12 clone each is the only command to type: the
// Debian packages of scripts/packages.sh that are missing (apt-get as root or
// through sudo), `npm ci` when node_modules lacks the build's tools, then
// `npm run build`, which is incremental.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');

// `say(text)` reports a step; `fail(text)` reports and ends the process.
function makeSetup({ say, fail }) {
  function run(command, args) {
    say(`${command} ${args.join(' ')}`);
    // Standard output stays for the command that follows (the monitor's
    // --json lines, the test runners' reports).
    const result = spawnSync(command, args, { cwd: root, stdio: ['inherit', 2, 2] });
    if (result.error) fail(`could not run ${command}: ${result.error.message}`);
    if (result.status !== 0) fail(`${command} ${args.join(' ')} failed (exit status ${result.status})`);
  }

  // The one list of packages, as the CI scripts read it.
  function packageList(list) {
    const result = spawnSync('bash', [path.join(root, 'scripts', 'packages.sh'), list], { encoding: 'utf8' });
    if (result.status !== 0) fail(`scripts/packages.sh ${list} failed`);
    return result.stdout.split(/\s+/).filter(Boolean);
  }

  // null when this is no Debian system.
  function missingPackages(list) {
    if (spawnSync('dpkg-query', ['--version'], { stdio: 'ignore' }).status !== 0) return null;
    return packageList(list).filter((name) => {
      const result = spawnSync('dpkg-query', ['-W', '-f=${Status}', name], { encoding: 'utf8' });
      return !(result.status === 0 && result.stdout.includes('install ok installed'));
    });
  }

  // Installs what `list` lacks. With `required` false a failure is reported
  // and returned, not fatal.
  function installPackages(list, { required = true } = {}) {
    const missing = missingPackages(list);
    const give = (text) => {
      if (required) fail(text);
      say(text);
      return false;
    };
    if (missing === null) {
      say(`not a Debian system: make sure ${packageList(list).join(', ')} (or their equivalents) are installed`);
      return true;
    }
    if (missing.length === 0) return true;
    const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
    const hasSudo = spawnSync('sudo', ['--version'], { stdio: 'ignore' }).status === 0;
    if (!isRoot && !hasSudo) {
      return give(`missing Debian packages ${missing.join(' ')}: as root, run apt-get update && apt-get install -y ${missing.join(' ')}`);
    }
    const prefix = isRoot ? [] : ['sudo'];
    const env = { ...process.env, DEBIAN_FRONTEND: 'noninteractive' };
    for (const args of [['apt-get', 'update'], ['apt-get', 'install', '-y', ...missing]]) {
      const [command, ...rest] = [...prefix, ...args];
      say(`${command} ${rest.join(' ')}`);
      const result = spawnSync(command, rest, { stdio: ['inherit', 2, 2], env });
      if (result.status !== 0) return give(`${[command, ...rest].join(' ')} failed`);
    }
    return true;
  }

  function checkNodeVersion() {
    // cmake-js 8, which drives the build, wants ^20.17.0 || >=22.9.0.
    const [major, minor] = process.versions.node.split('.').map(Number);
    if (major < 20 || (major === 20 && minor < 17) || (major === 22 && minor < 9) || major === 21) {
      fail(`building needs Node.js 20.17 or later (22.9 or later on 22); this is ${process.version}`);
    }
  }

  function npmCiAndBuild() {
    checkNodeVersion();
    if (!fs.existsSync(path.join(root, 'node_modules', 'cmake-js', 'package.json'))) {
      run('npm', ['ci', '--no-audit', '--no-fund']);
    }
    run('npm', ['run', 'build']);
  }

  return { installPackages, npmCiAndBuild };
}

module.exports = { makeSetup };
