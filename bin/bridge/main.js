'use strict';
// `lighting-broadcast bridge ...`: options, help, loading the package, then
// the run (session.js).
const { HELP, UsageError, parseBridgeArgs } = require('./options');
const { EXIT_FAILURE, runBridge } = require('./session');

function main(argv) {
  let options;
  try {
    options = parseBridgeArgs(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`lighting-broadcast bridge: ${error.message}\n\n${HELP}`);
    process.exitCode = EXIT_FAILURE;
    return;
  }
  if (options.help) {
    process.stdout.write(HELP);
    return;
  }
  let lib;
  try {
    lib = require('../../lib');
  } catch (error) {
    process.stderr.write(`lighting-broadcast: ${error.message}\n`);
    process.exitCode = EXIT_FAILURE;
    return;
  }
  runBridge(options, { lib, stdout: process.stdout, stderr: process.stderr, env: process.env });
}

module.exports = { main };
