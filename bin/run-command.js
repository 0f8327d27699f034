'use strict';
// How a command starts: its options (bad ones print the reason and the help,
// exit status 1), --help, loading the package, then the command's run.
const { UsageError } = require('./cli-options');

// `name` begins the line of a usage error; `parse(argv)` gives the options
// and `run(options, lib)` does the work. `exitFailure` is the command's
// status for a failure. The loader's message already begins with
// "lighting-broadcast: ", which is not said twice.
function runCommand(argv, { name, help, parse, run, exitFailure }) {
  let options;
  try {
    options = parse(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`${name}: ${error.message}\n\n${help}`);
    process.exitCode = exitFailure;
    return;
  }
  if (options.help) {
    process.stdout.write(help);
    return;
  }
  let lib;
  try {
    lib = require('../lib');
  } catch (error) {
    // The native module itself is missing or unloadable: the loader's message
    // names the paths it tried.
    const message = String(error.message).replace(/^lighting-broadcast: /, '');
    process.stderr.write(`lighting-broadcast: ${message}\n`);
    process.exitCode = exitFailure;
    return;
  }
  run(options, lib);
}

module.exports = { runCommand };
