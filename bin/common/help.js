'use strict';
// The parts of the help that every command shows alike: where the vendor
// library is found and how to name it, how to run against the simulator,
// the environment. A command's help is its own sections around these.
const { SHARED_OPTIONS, optionLines } = require('./options');

// The shared options, as the help's "Options:" lines.
const SHARED_OPTION_LINES = optionLines(SHARED_OPTIONS);

const LIBRARY_SECTION = `The vendor library:
  Without a path it is searched by name: on Windows BroadcastAPI64.dll in
  the folder of node.exe (or of the Electron executable) and in System32,
  never in the current directory or on PATH; on Linux
  libBroadcastAPI64.so the dlopen way (LD_LIBRARY_PATH, the ldconfig cache,
  /lib and /usr/lib). To name the file instead: --library <path>, or
  LIGHTING_BROADCAST_LIBRARY=<absolute path> (in code: setLibraryPath()
  before the first call). When it cannot be loaded, the command says what
  was tried and the system's reason.`;

// `command`: what follows `lighting-broadcast` in the examples.
function simulatorSection(command) {
  return `The simulator (no vendor software needed; in the package for Linux x64
and Windows x64): --simulate plays its built-in show, --simulate FILE a
show recorded with lighting-broadcast record FILE, with its timing:
  lighting-broadcast ${command} --simulate show.jsonl
In a checkout, npm run demo builds and runs the monitor with it. The tests'
own way, after npm run build:
    BROADCAST_SIMULATOR_SHOW=30 \\
    LIGHTING_BROADCAST_LIBRARY=$PWD/build/simulator/full/libBroadcastAPI64.so \\
    node bin/lighting-broadcast.js ${command}
  BROADCAST_SIMULATOR_SHOW is the show's rate, 1 to 1000000 events a
  second; registering starts it.`;
}

// The environment lines every command shares; `extra`: the command's own,
// before them.
function environmentSection(extra = '') {
  return `Environment:
${extra}  LIGHTING_BROADCAST_LIBRARY  absolute path of the vendor library (read at
                              its first load)
  LIGHTING_BROADCAST_ADDON    path of the native module to load instead of
                              the package's own
  NODE_DEBUG=lighting-broadcast
                              trace what the package does, on standard error`;
}

module.exports = { LIBRARY_SECTION, SHARED_OPTION_LINES, environmentSection, simulatorSection };
