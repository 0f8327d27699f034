'use strict';
// `lighting-broadcast monitor`: the library's events as they arrive, in a
// terminal view or as JSON lines. Its options are the shared ones; the run
// is the shared session with the monitor's outputs.
const { SHARED_OPTIONS, UsageError, parseCommandLine, sharedDefaults } = require('../common/options');
const { LIBRARY_SECTION, SHARED_OPTION_LINES, environmentSection, simulatorSection } = require('../common/help');
const { libraryStatus } = require('../common/library-hint');
const { runSession } = require('../common/session');
const { JsonOutput } = require('./json-output');
const { TerminalView } = require('./terminal-view');

// `usage`: the help's first lines, which name every command (from the
// command table).
function helpText(usage) {
  return `${usage}

monitor   Initialises the vendor's broadcast library, registers for its
          events and shows them as they arrive, until Ctrl-C or SIGTERM;
          then unregisters and uninitialises.

Options:
${SHARED_OPTION_LINES}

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

${LIBRARY_SECTION}

${simulatorSection('monitor')}

Exit status: 0 after a clean stop; 1 for bad options or another failure;
2 when the library cannot be loaded or lacks one of its functions.

${environmentSection()}
`;
}

// argv without node, the script and (with `commandWord` false) the word
// "monitor". With `commandWord`, the command's word may stand anywhere
// among the options, as it always could ("lighting-broadcast --json
// monitor"), and "help" asks for the help. `commands`: every command's word,
// for the message when one of the others comes late.
function parseArgs(argv, { commandWord = false, commands = [] } = {}) {
  const values = { command: commandWord ? null : 'monitor', ...sharedDefaults() };
  parseCommandLine(argv, {
    options: SHARED_OPTIONS,
    values,
    positional(text) {
      if (values.command !== null) throw new UsageError(`unexpected argument "${text}"`);
      if (text === 'help') {
        values.command = 'help';
        values.help = true;
        return;
      }
      if (text === 'monitor') {
        values.command = text;
        return;
      }
      if (commands.includes(text)) throw new UsageError(`the command "${text}" comes first: lighting-broadcast ${text} ...`);
      throw new UsageError(`unknown command "${text}"`);
    },
  });
  if (!values.help && values.command === null) throw new UsageError('no command given');
  return values;
}

// Runs the monitor with parsed `options`; `io` = { lib, stdout, stderr }.
function runMonitor(options, io) {
  const { order } = options;
  runSession(options, io, {
    name: 'monitor',
    makeJson: (stream) => new JsonOutput(stream, order),
    makeView: (stream) => new TerminalView(stream, order),
    attach: ({ lib, output, startedAt }) => ({
      // Any other result ends the start: a running monitor registered with 0.
      info: { register: 0, libraryStatus: libraryStatus(lib) },
      event: (event, colours, seq) => {
        output.event(seq, Math.round((performance.now() - startedAt) * 1000) / 1000, event, colours);
      },
    }),
  });
}

module.exports = { helpText, parseArgs, runMonitor };
