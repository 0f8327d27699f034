'use strict';
// What the monitor says, beyond the system's reason, when the vendor library
// cannot be loaded: the file it was named by, or where the addon searched and
// whether a file of that name is there (then that file is what failed to
// load, and the reason says why).
const fs = require('node:fs');
const path = require('node:path');
const { describeFailure } = require('../../lib/library-status');

const HOW_TO_NAME = 'LIGHTING_BROADCAST_LIBRARY=<absolute path> or --library <path>';

function windowsDirs(env, execPath) {
  const systemRoot = env.SystemRoot || env.SYSTEMROOT || env.windir || 'C:\\Windows';
  return [
    { label: 'the application directory', dir: path.win32.dirname(execPath), note: '(the folder of node.exe, or of your Electron executable)' },
    { label: 'the system directory', dir: path.win32.join(systemRoot, 'System32') },
  ];
}

function posixDirs(env) {
  const onPath = (env.LD_LIBRARY_PATH || '').split(':').filter((dir) => dir !== '');
  const system = ['/lib', '/usr/lib', '/lib/x86_64-linux-gnu', '/usr/lib/x86_64-linux-gnu', '/lib64', '/usr/lib64', '/usr/local/lib'];
  return [
    ...onPath.map((dir) => ({ label: 'LD_LIBRARY_PATH', dir })),
    ...system.map((dir) => ({ label: 'a system directory', dir })),
  ];
}

function searchLines(file, platform, dirs, env) {
  if (platform === 'win32') {
    return [
      `It was searched as ${file} in:`,
      ...dirs.flatMap(({ label, dir, note }) => [`  - ${label}: ${dir}`, ...(note ? [`    ${note}`] : [])]),
      'and, on purpose, never in the current directory or on PATH.',
    ];
  }
  const onPath = (env.LD_LIBRARY_PATH || '').split(':').filter((dir) => dir !== '');
  return [
    `It was searched as ${file} by the dynamic loader (dlopen), in:`,
    onPath.length > 0
      ? `  - the directories on LD_LIBRARY_PATH: ${onPath.join(', ')}`
      : '  - the directories on LD_LIBRARY_PATH (not set)',
    '  - the libraries known to ldconfig (/etc/ld.so.cache)',
    '  - the system directories (/lib, /usr/lib and their multiarch folders)',
  ];
}

// Lines to show under the failure, for the library `libraryName` whose load
// the addon reports as `status` ({ state, name, path, reason }, or null).
function libraryHint(libraryName, status, {
  platform = process.platform,
  env = process.env,
  execPath = process.execPath,
  exists = fs.existsSync,
} = {}) {
  // Named rather than searched: what was looked up is not the base name.
  if (status && status.name && status.name !== libraryName) {
    const named = status.name;
    const absolute = platform === 'win32' ? path.win32.isAbsolute(named) : path.posix.isAbsolute(named);
    if (!absolute) {
      return [`It was named by a relative path, which is refused: name it by its absolute path (${HOW_TO_NAME}).`];
    }
    return [
      `It was named by path (${HOW_TO_NAME}) and not searched for: ${named}`,
      exists(named)
        ? "That file is there: check that it is the vendor's 64-bit library and that what it needs is installed."
        : 'There is no such file.',
    ];
  }
  const file = platform === 'win32' ? `${libraryName}.dll` : `lib${libraryName}.so`;
  const dirs = platform === 'win32' ? windowsDirs(env, execPath) : posixDirs(env);
  const join = platform === 'win32' ? path.win32.join : path.posix.join;
  const found = [...new Set(dirs.map(({ dir }) => join(dir, file)))].filter((candidate) => exists(candidate));
  const lines = searchLines(file, platform, dirs, env);
  if (found.length > 0) {
    lines.push(
      `A file of that name is there: ${found.join(', ')}; it is that file that did not load (the reason above).`,
      "Check that it is the vendor's 64-bit library and that what it needs is installed,",
      `or name the right file: ${HOW_TO_NAME}.`,
    );
  } else if (platform === 'win32') {
    lines.push(
      "Install the vendor's software (its installer puts the library in the system directory),",
      `put the library beside the executable, or name it: ${HOW_TO_NAME}.`,
    );
  } else {
    lines.push(`Put ${file} in one of them, its folder on LD_LIBRARY_PATH, or name it: ${HOW_TO_NAME}.`);
  }
  return lines;
}

// What the addon says of the library's load (null from an addon too old to
// tell).
function libraryStatus(lib) {
  return typeof lib.libraryStatus === 'function' ? lib.libraryStatus() : null;
}

function libraryProblem(lib, fn, result, status) {
  const name = lib.addonInfo.libraryName;
  const why = describeFailure(fn, result, status);
  if (result === lib.RESULT_LIBRARY_UNAVAILABLE) {
    return [`${fn} returned ${result}: ${why}.`, ...libraryHint(name, status)];
  }
  return [
    `${fn} returned ${result}: ${why}:`,
    "it is not the vendor's broadcast library, or a version without that function.",
  ];
}

module.exports = { libraryHint, libraryProblem, libraryStatus };
