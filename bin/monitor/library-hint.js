'use strict';
// Where the addon looked for the vendor library, in words, for the message
// the monitor gives when it cannot be loaded. The file name and the places
// are the build's (binding.readLibrary, from the settings beside the addon);
// here they are only put in words.
const path = require('node:path');

// Each place the loader may search, as lines.
const PLACES = {
  'application-dir': ({ execPath }) => [
    `  - the application directory: ${path.win32.dirname(execPath)}`,
    '    (the folder of node.exe, or of your Electron executable)',
  ],
  system32: ({ env }) => {
    const systemRoot = env.SystemRoot || env.SYSTEMROOT || env.windir || 'C:\\Windows';
    return [`  - the system directory: ${path.win32.join(systemRoot, 'System32')}`];
  },
  LD_LIBRARY_PATH: ({ env }) => {
    const dirs = (env.LD_LIBRARY_PATH || '').split(':').filter((dir) => dir !== '');
    return [dirs.length > 0
      ? `  - the directories on LD_LIBRARY_PATH: ${dirs.join(', ')}`
      : '  - the directories on LD_LIBRARY_PATH (not set)'];
  },
  'ld.so.cache': () => ['  - the libraries known to ldconfig (/etc/ld.so.cache)'],
  'system-dirs': () => ['  - the system directories (/lib, /usr/lib and their multiarch folders)'],
};

function windowsPlaces({ file, search }, context) {
  return [
    `It was looked for as ${file} in:`,
    ...search.flatMap((place) => (PLACES[place] ? PLACES[place](context) : [])),
    'and, on purpose, never in the current directory or on PATH.',
    "Install the vendor's software (its installer puts the library in the system directory),",
    'or put the library beside the executable.',
  ];
}

function posixPlaces({ file, search }, context) {
  return [
    `It was looked for as ${file} by the dynamic loader (dlopen), in:`,
    ...search.flatMap((place) => (PLACES[place] ? PLACES[place](context) : [])),
    `Put ${file} in one of them, or its folder on LD_LIBRARY_PATH.`,
  ];
}

// Lines saying where the library was searched on `platform`. `library` is
// { libraryName, file, search }; a binary copied without its settings knows
// only the name.
function libraryPlaces(library, platform = process.platform, env = process.env, execPath = process.execPath) {
  if (!library.file) return [`It was looked for by its name ${library.libraryName}, by the system's loader.`];
  const context = { env, execPath };
  return platform === 'win32' ? windowsPlaces(library, context) : posixPlaces(library, context);
}

module.exports = { libraryPlaces };
