#!/usr/bin/env node
'use strict';
// lighting-broadcast: the package's command line. `lighting-broadcast
// monitor` shows the vendor library's events live; see --help.
const { HELP, UsageError, parseArgs } = require('./monitor/options');
const { EXIT_FAILURE, runMonitor } = require('./monitor/session');

function main(argv) {
  let options;
  try {
    options = parseArgs(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`lighting-broadcast: ${error.message}\n\n${HELP}`);
    process.exitCode = EXIT_FAILURE;
    return;
  }
  if (options.help) {
    process.stdout.write(HELP);
    return;
  }
  let lib;
  try {
    lib = require('../lib');
  } catch (error) {
    // The native module itself is missing or unloadable: the loader's message
    // names the paths it tried.
    process.stderr.write(`lighting-broadcast: ${String(error.message).replace(/^lighting-broadcast: /, '')}\n`);
    process.exitCode = EXIT_FAILURE;
    return;
  }
  runMonitor(options, { lib, stdout: process.stdout, stderr: process.stderr });
}

main(process.argv.slice(2));
