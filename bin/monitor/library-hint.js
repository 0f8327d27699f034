'use strict';
// Where the addon looked for the vendor library, in words, for the message
// the monitor gives when it cannot be loaded.
const path = require('node:path');

function windowsPlaces(libraryName, env, execPath) {
  const systemRoot = env.SystemRoot || env.SYSTEMROOT || env.windir || 'C:\\Windows';
  return [
    `It was looked for as ${libraryName}.dll in:`,
    `  - the application directory: ${path.win32.dirname(execPath)}`,
    '    (the folder of node.exe, or of your Electron executable)',
    `  - the system directory: ${path.win32.join(systemRoot, 'System32')}`,
    'and, on purpose, never in the current directory or on PATH.',
    "Install the vendor's software (its installer puts the library in the system directory),",
    'or put the library beside the executable.',
  ];
}

function posixPlaces(libraryName, env) {
  const file = `lib${libraryName}.so`;
  const dirs = (env.LD_LIBRARY_PATH || '').split(':').filter((dir) => dir !== '');
  return [
    `It was looked for as ${file} by the dynamic loader (dlopen), in:`,
    dirs.length > 0
      ? `  - the directories on LD_LIBRARY_PATH: ${dirs.join(', ')}`
      : '  - the directories on LD_LIBRARY_PATH (not set)',
    '  - the libraries known to ldconfig (/etc/ld.so.cache)',
    '  - the system directories (/lib, /usr/lib and their multiarch folders)',
    `Put ${file} in one of them, or its folder on LD_LIBRARY_PATH.`,
  ];
}

// Lines saying where `libraryName` was searched on `platform`.
function libraryPlaces(libraryName, platform = process.platform, env = process.env, execPath = process.execPath) {
  return platform === 'win32' ? windowsPlaces(libraryName, env, execPath) : posixPlaces(libraryName, env);
}

module.exports = { libraryPlaces };
