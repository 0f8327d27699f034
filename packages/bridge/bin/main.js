'use strict';
// The bridge's command: `lighting-broadcast bridge ...` (the addon's command
// table hands over to it) and `lighting-broadcast-bridge ...`. Options,
// help, loading the addon package, then the run (session.js).
const { runCommand } = require('lighting-broadcast/cli');
const { helpText, parseBridgeArgs } = require('./options');
const { runBridge } = require('./session');

// `usage`: the command as the user typed it, for the help and the line
// that points at it.
function main(argv, { usage = 'lighting-broadcast bridge' } = {}) {
  runCommand(argv, {
    prefix: usage,
    help: helpText(usage),
    parse: parseBridgeArgs,
    run: (options, lib) => runBridge(options, { lib, stdout: process.stdout, stderr: process.stderr, env: process.env }),
  }, { usage, load: () => require('lighting-broadcast') });
}

module.exports = { main };
