'use strict';
// What a command says, beyond the system's reason, when the vendor library
// cannot be loaded: the file it was named by, or where the addon searched and
// whether a file of that name is there (then that file is what failed to
// load, and the reason says why). The file name and the places searched are
// the build's (binding.readLibrary, from the settings beside the addon); here
// they are only put in words.
const fs = require('node:fs');
const path = require('node:path');
const { readLibrary } = require('../../lib/binding');
const { describeFailure } = require('../../lib/library-status');

const HOW_TO_NAME = 'LIGHTING_BROADCAST_LIBRARY=<absolute path> or --library <path>';
const SYSTEM_DIRS = ['/lib', '/usr/lib', '/lib/x86_64-linux-gnu', '/usr/lib/x86_64-linux-gnu', '/lib64', '/usr/lib64', '/usr/local/lib'];

// Each place the loader may search: the folders in it, and for dlopen the
// words that say it.
const PLACES = {
  'application-dir': {
    dirs: ({ execPath }) => [{
      label: 'the application directory',
      dir: path.win32.dirname(execPath),
      note: '(the folder of node.exe, or of your Electron executable)',
    }],
  },
  system32: {
    dirs: ({ env }) => {
      const systemRoot = env.SystemRoot || env.SYSTEMROOT || env.windir || 'C:\\Windows';
      return [{ label: 'the system directory', dir: path.win32.join(systemRoot, 'System32') }];
    },
  },
  LD_LIBRARY_PATH: {
    dirs: ({ env }) => onLibraryPath(env).map((dir) => ({ label: 'LD_LIBRARY_PATH', dir })),
    words: ({ env }) => {
      const onPath = onLibraryPath(env);
      return onPath.length > 0
        ? `  - the directories on LD_LIBRARY_PATH: ${onPath.join(', ')}`
        : '  - the directories on LD_LIBRARY_PATH (not set)';
    },
  },
  'ld.so.cache': {
    dirs: () => [],
    words: () => '  - the libraries known to ldconfig (/etc/ld.so.cache)',
  },
  'system-dirs': {
    dirs: () => SYSTEM_DIRS.map((dir) => ({ label: 'a system directory', dir })),
    words: () => '  - the system directories (/lib, /usr/lib and their multiarch folders)',
  },
};

function onLibraryPath(env) {
  return (env.LD_LIBRARY_PATH || '').split(':').filter((dir) => dir !== '');
}

function searchLines(file, platform, search, dirs, context) {
  if (platform === 'win32') {
    return [
      `It was searched as ${file} in:`,
      ...dirs.flatMap(({ label, dir, note }) => [`  - ${label}: ${dir}`, ...(note ? [`    ${note}`] : [])]),
      'and, on purpose, never in the current directory or on PATH.',
    ];
  }
  return [
    `It was searched as ${file} by the dynamic loader (dlopen), in:`,
    ...search.map((place) => PLACES[place].words(context)),
  ];
}

// Lines to show under the failure, for the library `libraryName` whose load
// the addon reports as `status` ({ state, name, path, reason }, or null).
// `library` is where the build says it is searched ({ file, search }), or
// null for a binary copied without its settings.
function libraryHint(libraryName, status, library, {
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
  if (!library) {
    return [`It was searched by its name ${libraryName}; name the file instead: ${HOW_TO_NAME}.`];
  }
  const { file } = library;
  const search = library.search.filter((place) => PLACES[place]);
  const context = { env, execPath };
  const dirs = search.flatMap((place) => PLACES[place].dirs(context));
  const join = platform === 'win32' ? path.win32.join : path.posix.join;
  const found = [...new Set(dirs.map(({ dir }) => join(dir, file)))].filter((candidate) => exists(candidate));
  const lines = searchLines(file, platform, search, dirs, context);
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
    return [`${fn} returned ${result}: ${why}.`, ...libraryHint(name, status, readLibrary(lib.addonInfo.path))];
  }
  return [
    `${fn} returned ${result}: ${why}:`,
    "it is not the vendor's broadcast library, or a version without that function.",
  ];
}

module.exports = { libraryHint, libraryProblem, libraryStatus };
