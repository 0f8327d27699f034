'use strict';
// The one place that finds and loads the native module. Everything else
// (the package entry, the tests, the benchmarks, the scripts) goes through
// here, so that they all search in the same order:
//
//   1. the path in LIGHTING_BROADCAST_ADDON (bundlers, Electron's asar
//      unpacked folder): when set, it is the only candidate, and it is opened
//      as a native module whatever its name ends in;
//   2. a local build: build/Release/broadcast_events.node, then
//      build/broadcast_events.node (a plain cmake build);
//   3. the binary shipped in the package: prebuilds/<platform>-<arch>/.
//
// Beside each binary the build writes broadcast_events.json with the
// settings it was built with (the library's base name, the application id).
//
// Plain lines of our own rather than node-gyp-build: that one knows neither
// the environment variable, nor a given build folder, nor this sidecar, and
// its error does not say which paths it tried.
const fs = require('node:fs');
const path = require('node:path');
const { debug } = require('./debug');

const ADDON_FILE = 'broadcast_events.node';
const INFO_FILE = 'broadcast_events.json';
const ENV_VAR = 'LIGHTING_BROADCAST_ADDON';
const DEFAULT_LIBRARY_NAME = 'BroadcastAPI64';
const packageRoot = path.resolve(__dirname, '..');

// The binaries a build folder may hold: cmake-js puts it in Release/.
function buildCandidates(buildDir) {
  const dir = path.resolve(buildDir);
  return [path.join(dir, 'Release', ADDON_FILE), path.join(dir, ADDON_FILE)];
}

function prebuildDir(platform = process.platform, arch = process.arch) {
  return path.join(packageRoot, 'prebuilds', `${platform}-${arch}`);
}

// The paths to try, in order. `buildDir` narrows the search to that build
// folder (the test harness points it at the Windows or matrix builds).
// A given folder wins over the environment variable: it is the caller's own
// explicit choice.
function candidates({ buildDir, env = process.env } = {}) {
  if (buildDir) return buildCandidates(buildDir);
  if (env[ENV_VAR]) return [path.resolve(env[ENV_VAR])];
  return [...buildCandidates(path.join(packageRoot, 'build')), path.join(prebuildDir(), ADDON_FILE)];
}

function notFound(tried, { buildDir, env = process.env } = {}) {
  const lines = [
    `lighting-broadcast: no native module for ${process.platform}-${process.arch} (Node.js ${process.version}).`,
    'Tried:',
    ...tried.map((p) => `  ${p}`),
  ];
  if (buildDir) {
    lines.push('Build that folder first (npm run build, or cmake --build <folder>).');
  } else if (env[ENV_VAR]) {
    lines.push(`${ENV_VAR} names a file that is not there.`);
  } else {
    lines.push(
      'This package ships binaries for linux-x64 and win32-x64 only.',
      'To build one from a checkout: npm ci && npm run build',
      `(or set ${ENV_VAR} to the path of a broadcast_events.node).`,
    );
  }
  const error = new Error(lines.join('\n'));
  error.code = 'ERR_LIGHTING_BROADCAST_NO_ADDON';
  error.tried = tried;
  return error;
}

// Where the native module is, without loading it. Throws when none is found.
function resolve(options = {}) {
  const tried = candidates(options);
  const found = tried.find((candidate) => fs.existsSync(candidate));
  if (!found) throw notFound(tried, options);
  return found;
}

function readRecorded(addonPath) {
  try {
    return JSON.parse(fs.readFileSync(path.join(path.dirname(addonPath), INFO_FILE), 'utf8')) || {};
  } catch {
    // No sidecar (a binary copied on its own): the build's defaults.
    return {};
  }
}

// The build settings recorded beside a binary; defaults when there is none.
function readInfo(addonPath) {
  const recorded = readRecorded(addonPath);
  return {
    path: addonPath,
    libraryName: typeof recorded.libraryName === 'string' ? recorded.libraryName : DEFAULT_LIBRARY_NAME,
  };
}

// The vendor library's file as the build names it on its platform and the
// places the addon's loader searches, in order ('application-dir',
// 'system32'; 'LD_LIBRARY_PATH', 'ld.so.cache', 'system-dirs'), as recorded
// beside the binary; null for a binary without them.
function readLibrary(addonPath) {
  const { libraryFile: file, librarySearch: search } = readRecorded(addonPath);
  if (typeof file !== 'string' || !Array.isArray(search)) return null;
  return { file, search: search.filter((place) => typeof place === 'string') };
}

// Modules opened under a name that require() would not treat as an addon,
// by path: one exports object per environment, as require's cache gives.
const opened = new Map();

// Opens the native module at `file`, whatever its name. require() runs any
// file not ending in ".node" as JavaScript, and a bundler may well rename
// the binary: such a file is opened with process.dlopen directly.
function openAddon(file) {
  // eslint-disable-next-line import/no-dynamic-require
  if (path.extname(file) === '.node') return require(file);
  let exports = opened.get(file);
  if (exports === undefined) {
    const module = { exports: {} };
    // Windows adds ".dll" to a name without an extension, unless it ends in
    // a dot.
    const name = process.platform === 'win32' && path.extname(file) === '' ? `${file}.` : file;
    process.dlopen(module, name);
    exports = module.exports;
    opened.set(file, exports);
  }
  return exports;
}

function loadFailed(file, cause) {
  // On one line; Windows Node.js puts the file's name on a line of its own.
  const reason = String(cause && cause.message)
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '' && line.trim() !== file)
    .join(' ');
  const error = new Error(
    `lighting-broadcast: the native module ${file} could not be loaded (Node.js ${process.version}, ` +
      `${process.platform}-${process.arch}): ${reason}`,
    { cause },
  );
  error.code = 'ERR_LIGHTING_BROADCAST_ADDON_LOAD';
  error.path = file;
  return error;
}

// Loads the native module: { addon, info: { path, libraryName } }.
function load(options = {}) {
  let addonPath;
  try {
    addonPath = resolve(options);
  } catch (error) {
    debug('no native module: tried %s', error.tried ? error.tried.join(', ') : '?');
    throw error;
  }
  debug('loading the native module %s', addonPath);
  let addon;
  try {
    addon = openAddon(addonPath);
  } catch (cause) {
    debug('the native module %s did not load: %s', addonPath, cause && cause.message);
    throw loadFailed(addonPath, cause);
  }
  const info = readInfo(addonPath);
  debug('loaded %s (library name %s)', addonPath, info.libraryName);
  return { addon, info };
}

module.exports = {
  ADDON_FILE,
  DEFAULT_LIBRARY_NAME,
  ENV_VAR,
  INFO_FILE,
  buildCandidates,
  candidates,
  load,
  openAddon,
  prebuildDir,
  readInfo,
  readLibrary,
  resolve,
};
