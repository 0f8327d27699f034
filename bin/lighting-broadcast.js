#!/usr/bin/env node
'use strict';
// lighting-broadcast: the package's command line, one table of commands.
// `lighting-broadcast monitor` shows the vendor library's events live;
// `lighting-broadcast record FILE` writes them to a show file;
// `lighting-broadcast bridge` hands over to the lighting-broadcast-bridge
// package, which mirrors them onto sACN and MQTT; see --help. What the
// commands share is in bin/common (lighting-broadcast/cli).
const { runCommand } = require('./common/start');
const { EXIT_FAILURE } = require('./common/session');

const BRIDGE_PACKAGE = 'lighting-broadcast-bridge';

// Each command: `usage` and `summary` for the help's first lines, and
// `start(argv, usage)` to run it with the arguments after its word.
const COMMANDS = {
  monitor: {
    usage: 'lighting-broadcast monitor [options]',
    start(argv, usage) {
      runCommand(argv, monitorCommand({ commandWord: false }), { usage });
    },
  },
  record: {
    usage: 'lighting-broadcast record FILE [options]',
    summary: 'the events into a show file',
    start(argv, usage) {
      const { helpText, parseArgs, runRecord } = require('./record/command');
      runCommand(argv, {
        prefix: 'lighting-broadcast record',
        help: helpText(usageLines()),
        parse: parseArgs,
        run: (options, lib) => runRecord(options, { lib, stdout: process.stdout, stderr: process.stderr }),
      }, { usage });
    },
  },
  bridge: {
    usage: 'lighting-broadcast bridge --help',
    summary: 'the events onto sACN and MQTT',
    start(argv, usage) {
      const bridge = bridgeCommand();
      if (bridge === null) {
        process.stderr.write(`lighting-broadcast: the bridge is a package of its own: npm install ${BRIDGE_PACKAGE}\n`);
        process.exitCode = EXIT_FAILURE;
        return;
      }
      bridge.main(argv, { usage });
    },
  },
};

// The help's first lines: every command, then the help itself.
function usageLines() {
  const lines = Object.values(COMMANDS).map(({ usage, summary }) => (summary ? `${usage}   (${summary})` : usage));
  lines.push('lighting-broadcast --help');
  return lines.map((line, i) => (i === 0 ? `Usage: ${line}` : `       ${line}`)).join('\n');
}

// The monitor, whose help is also the package's. With `commandWord`, its
// word may come among the options, or be "help".
function monitorCommand({ commandWord }) {
  const { helpText, parseArgs, runMonitor } = require('./monitor/command');
  return {
    prefix: 'lighting-broadcast',
    help: helpText(usageLines()),
    parse: (argv) => parseArgs(argv, { commandWord, commands: Object.keys(COMMANDS) }),
    run: (options, lib) => runMonitor(options, { lib, stdout: process.stdout, stderr: process.stderr }),
  };
}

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
  const [word, ...rest] = argv;
  if (Object.hasOwn(COMMANDS, word)) {
    COMMANDS[word].start(rest, `lighting-broadcast ${word}`);
    return;
  }
  if (word === 'help' && rest.length === 1 && Object.hasOwn(COMMANDS, rest[0])) {
    COMMANDS[rest[0]].start(['--help'], `lighting-broadcast ${rest[0]}`);
    return;
  }
  // No command first: the monitor's walk finds its word among the options,
  // as it always could, or says what is missing.
  runCommand(argv, monitorCommand({ commandWord: true }), { usage: 'lighting-broadcast' });
}

main(process.argv.slice(2));
