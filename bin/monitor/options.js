'use strict';
// The command line of `lighting-broadcast`: which command, and the monitor's
// options. Bad input throws a UsageError with a message for the user.

const { UsageError, commonDefaults, nonEmpty, positiveNumber, walkArgs } = require('../cli-options');

const HELP = `Usage: lighting-broadcast monitor [options]
       lighting-broadcast bridge --help   (the events onto sACN and MQTT)
       lighting-broadcast --help

monitor   Initialises the vendor's broadcast library, registers for its
          events and shows them as they arrive, until Ctrl-C or SIGTERM;
          then unregisters and uninitialises.

Options:
  --app-id <GUID>     pass this application id to Init
                      (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, braces allowed);
                      default: the id the addon was built with
  --library <path>    load the vendor library from this file instead of
                      searching for it (a relative path is taken from the
                      current directory)
  --rgb               read colour words as 0x00RRGGBB
                      (default: COLORREF 0x00BBGGRR)
  --json              one JSON object a line (the default when standard
                      output is not a terminal)
  --tty               the terminal view even when standard output is not a
                      terminal
  --output <file>     write the JSON lines to this file (made anew) instead
                      of standard output, which then carries only the
                      addon's own lines (and the terminal view, when it is a
                      terminal or with --tty)
  --duration <s>      stop after this many seconds
  --count <n>         stop after this many events
  -h, --help          show this help

Output:
  terminal  the latest events (an effect as its five words CL1..CL5 in hex
            and as colour swatches, a status as its number), the current
            colours, and a status line with the event rate and counts;
            redrawn at most 20 times a second
  --json    {"type":"start",...}, then {"type":"effect",...} or
            {"type":"status",...} per event, then {"type":"stop",...};
            on a failure {"type":"error",...} with the library's state
  The addon itself writes a few plain lines to standard output (such as
  "Unable to load library: ..."); --output keeps them out of the JSON.

The vendor library:
  Without a path it is searched by name: on Windows BroadcastAPI64.dll in
  the folder of node.exe (or of the Electron executable) and in System32,
  never in the current directory or on PATH; on Linux
  libBroadcastAPI64.so the dlopen way (LD_LIBRARY_PATH, the ldconfig cache,
  /lib and /usr/lib). To name the file instead: --library <path>, or
  LIGHTING_BROADCAST_LIBRARY=<absolute path> (in code: setLibraryPath()
  before the first call). When it cannot be loaded, the monitor says what
  was tried and the system's reason.

The simulator (a checkout of this package, on Linux):
  npm run demo does all of this. By hand, after npm run build:
    BROADCAST_SIMULATOR_SHOW=30 \\
    LIGHTING_BROADCAST_LIBRARY=$PWD/build/simulator/full/libBroadcastAPI64.so \\
    node bin/lighting-broadcast.js monitor
  BROADCAST_SIMULATOR_SHOW is the show's rate, 1 to 1000000 events a
  second; registering starts it.

Exit status: 0 after a clean stop; 1 for bad options or another failure;
2 when the library cannot be loaded or lacks one of its functions.

Environment:
  LIGHTING_BROADCAST_LIBRARY  absolute path of the vendor library (read at
                              its first load)
  LIGHTING_BROADCAST_ADDON    path of the native module to load instead of
                              the package's own
  NODE_DEBUG=lighting-broadcast
                              trace what the package does, on standard error
`;

// argv without node and the script. Returns { command, help, appId,
// library, order, json, tty, output, durationS, count }.
function parseArgs(argv) {
  const options = commonDefaults({ command: null, library: undefined, output: undefined });
  walkArgs(argv, options, {
    count: (flag, text) => positiveNumber(flag, text, true),
    own(flag, arg, takeValue) {
      switch (flag) {
        case '--library':
          options.library = nonEmpty(flag, takeValue());
          break;
        case '--output':
          options.output = nonEmpty(flag, takeValue());
          break;
        default:
          if (arg.startsWith('-')) throw new UsageError(`unknown option ${flag}`);
          if (options.command !== null) throw new UsageError(`unexpected argument "${arg}"`);
          if (arg !== 'monitor' && arg !== 'help') throw new UsageError(`unknown command "${arg}"`);
          options.command = arg;
      }
    },
  });
  if (options.command === 'help') options.help = true;
  if (!options.help && options.command === null) throw new UsageError('no command given');
  return options;
}

module.exports = { HELP, UsageError, parseArgs };
