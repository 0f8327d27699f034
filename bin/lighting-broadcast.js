#!/usr/bin/env node
'use strict';
// lighting-broadcast: the package's command line. `lighting-broadcast
// monitor` shows the vendor library's events live; `lighting-broadcast
// bridge` hands over to the lighting-broadcast-bridge package, which
// mirrors them onto sACN and MQTT; see --help.
const { HELP, parseArgs } = require('./monitor/options');
const { EXIT_FAILURE, runMonitor } = require('./monitor/session');
const { runCommand } = require('./run-command');

const BRIDGE_PACKAGE = 'lighting-broadcast-bridge';

// The bridge's command, or null when its package is not installed beside
// this one. Only the package's own absence counts: a fault inside it
// surfaces as itself.
function bridgeCommand() {
  let where;
  try {
    where = require.resolve(`${BRIDGE_PACKAGE}/command`);
  } catch (error) {
    if (error.code === 'MODULE_NOT_FOUND') return null;
    throw error;
  }
  return require(where);
}

function main(argv) {
  if (argv[0] === 'bridge') {
    const bridge = bridgeCommand();
    if (bridge === null) {
      process.stderr.write(`lighting-broadcast: the bridge is a package of its own: npm install ${BRIDGE_PACKAGE}\n`);
      process.exitCode = EXIT_FAILURE;
      return;
    }
    bridge.main(argv.slice(1));
    return;
  }
  runCommand(argv, {
    name: 'lighting-broadcast',
    help: HELP,
    parse: parseArgs,
    exitFailure: EXIT_FAILURE,
    run: (options, lib) => runMonitor(options, { lib, stdout: process.stdout, stderr: process.stderr }),
  });
}

main(process.argv.slice(2));
