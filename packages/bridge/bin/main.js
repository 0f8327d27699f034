'use strict';
// `lighting-broadcast bridge ...`: options, help, loading the package, then
// the run (session.js).
const { HELP, parseBridgeArgs } = require('./options');
const { EXIT_FAILURE, runBridge } = require('./session');
const { runCommand } = require('lighting-broadcast/bin/run-command');

function main(argv) {
  runCommand(argv, {
    name: 'lighting-broadcast bridge',
    help: HELP,
    parse: parseBridgeArgs,
    exitFailure: EXIT_FAILURE,
    run: (options, lib) => runBridge(options, { lib, stdout: process.stdout, stderr: process.stderr, env: process.env }),
  });
}

module.exports = { main };
