'use strict';
// The command line's shared room, as `lighting-broadcast/cli`: what every
// command of this package and of lighting-broadcast-bridge (which has this
// package as a peer) is made of. Internal but stable for the bridge: the
// names below keep their meaning within a major version, and anything not
// named here is private to this package. Not for applications: use the
// package's main export.
//
//   options   the shared options table, the readers of a value, the walk
//             over the arguments (util.parseArgs), UsageError
//   help      the help's shared sections
//   runCommand(argv, command, { usage, load })
//             a usage error in two lines, --help, the package loaded, the run
//   runSession(options, io, command)
//             one run over the library's events (see session.js)
//   outputs   JSON lines and the choice of output (--json, --tty, --output)
//   terminal  what the terminal views draw with
//   colour    the colour words' byte order (lib/colour.js, also
//             `lighting-broadcast/colour`)
//   library   libraryProblem and libraryStatus: the library's failure in words
const options = require('./options');
const help = require('./help');
const outputs = require('./outputs');
const terminal = require('./terminal');
const colour = require('../../lib/colour');
const { libraryProblem, libraryStatus } = require('./library-hint');
const { runCommand } = require('./start');
const { EXIT_FAILURE, EXIT_LIBRARY, EXIT_OK, after, runSession } = require('./session');

module.exports = {
  EXIT_FAILURE,
  EXIT_LIBRARY,
  EXIT_OK,
  after,
  colour,
  help,
  library: { libraryProblem, libraryStatus },
  options,
  outputs,
  runCommand,
  runSession,
  terminal,
};
