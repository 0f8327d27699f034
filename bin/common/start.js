'use strict';
// How a command starts: its options (a bad one prints the reason and one
// line pointing at --help, exit status 1), --help, loading the package, then
// the command's run.
const { UsageError } = require('./options');
const { EXIT_FAILURE } = require('./session');

// `command`: { prefix, help, parse(argv), run(options, lib) }; `prefix`
// begins the line of a usage error. `usage`: the command as the user typed
// it ("lighting-broadcast monitor"), for the line that points at --help.
// `load` gives the package. The loader's message already begins with
// "lighting-broadcast: ", which is not said twice.
function runCommand(argv, command, { usage, load = () => require('../../lib') }) {
  let options;
  try {
    options = command.parse(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`${command.prefix}: ${error.message}\nRun "${usage} --help" for the options.\n`);
    process.exitCode = EXIT_FAILURE;
    return;
  }
  if (options.help) {
    process.stdout.write(command.help);
    return;
  }
  let lib;
  try {
    lib = load();
  } catch (error) {
    // The native module itself is missing or unloadable: the loader's message
    // names the paths it tried.
    const message = String(error.message).replace(/^lighting-broadcast: /, '');
    process.stderr.write(`lighting-broadcast: ${message}\n`);
    process.exitCode = EXIT_FAILURE;
    return;
  }
  command.run(options, lib);
}

module.exports = { runCommand };
