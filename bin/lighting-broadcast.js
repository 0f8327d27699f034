#!/usr/bin/env node
'use strict';
// lighting-broadcast: the package's command line. `lighting-broadcast
// monitor` shows the vendor library's events live, `lighting-broadcast
// bridge` mirrors them onto sACN and MQTT; see --help.
const { HELP, parseArgs } = require('./monitor/options');
const { EXIT_FAILURE, runMonitor } = require('./monitor/session');
const { runCommand } = require('./run-command');

function main(argv) {
  if (argv[0] === 'bridge') {
    require('./bridge/main').main(argv.slice(1));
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
