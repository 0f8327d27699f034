'use strict';
// `lighting-broadcast record FILE`: what the library reports, written to FILE
// as a show (lib/show.js) that `monitor --simulate FILE` and the simulator's
// play() play back with its timing. The run is the shared session: Ctrl-C,
// --duration or --count end it, and the file's last line is written then.
const fs = require('node:fs');
const { SHARED_OPTIONS, UsageError, optionLines, parseCommandLine, sharedDefaults } = require('../common/options');
const { LIBRARY_SECTION, environmentSection } = require('../common/help');
const { runSession } = require('../common/session');
const { ShowWriter } = require('../../lib/show-recorder');

// The shared options that mean something here: no output of its own but
// the file.
const RECORD_OPTIONS = SHARED_OPTIONS.filter((option) =>
  ['app-id', 'library', 'duration', 'count', 'simulate', 'speed', 'loop', 'help'].includes(option.name));

function helpText(usage) {
  return `${usage}

record    Initialises the vendor's broadcast library, registers for its
          events and writes each to FILE (made anew) as it arrives, one
          JSON line with its time, until Ctrl-C, --duration or --count;
          then unregisters and uninitialises. The file plays back anywhere:
          lighting-broadcast monitor --simulate FILE, or the simulator's
          play(FILE) (lighting-broadcast/simulator).

Options:
${optionLines(RECORD_OPTIONS)}

FILE: {"show":1,...}, then {"t":ms,"thread":0,"status":n} or
  {"t":ms,"thread":0,"effect":[CL1,...,CL5]} per event, then {"end":ms}.
  The addon does not say which library thread reported an event, nor a
  status event's type: each is recorded on thread 0, at type 2.

${LIBRARY_SECTION}

Exit status: 0 after a clean stop; 1 for bad options or another failure;
2 when the library cannot be loaded or lacks one of its functions.

${environmentSection()}
`;
}

// argv after "record".
function parseArgs(argv) {
  const values = { file: undefined, ...sharedDefaults() };
  parseCommandLine(argv, {
    options: RECORD_OPTIONS,
    values,
    positional(text) {
      if (values.file !== undefined) throw new UsageError(`unexpected argument "${text}" (one FILE to record into)`);
      values.file = text;
    },
  });
  if (!values.help && values.file === undefined) throw new UsageError('record needs the FILE to write');
  return values;
}

// What the session's outputs get: nothing on the way (the file is the
// output); at the end one line on standard error.
class RecordLines {
  constructor(stream) {
    this.stream = stream;
  }

  begin() {}

  event() {}

  end() {}

  error() {}
}

function runRecord(options, io) {
  const { stderr } = io;
  let file = null;
  let writer = null;
  let existed = false;
  runSession(options, io, {
    name: 'record',
    makeJson: (stream) => new RecordLines(stream),
    makeView: (stream) => new RecordLines(stream),
    // Tried before the library is touched, so that a file that cannot be
    // written stops the run before it starts; emptied only once the library
    // is registered, so that a failed start loses nothing of a file there.
    prepare: () => {
      existed = fs.existsSync(options.file);
      try {
        fs.closeSync(fs.openSync(options.file, 'a'));
      } catch (error) {
        throw new Error(`cannot write ${options.file}: ${error.message}`);
      }
      return null;
    },
    attach: ({ lib, startedAt, say }) => {
      file = fs.createWriteStream(options.file);
      writer = new ShowWriter(file, { start: startedAt, info: { library: lib.libraryStatus().path ?? undefined } });
      file.on('error', (error) => say([`cannot write ${options.file}: ${error.message}`]));
      return {
        event: (event, colours) => {
          if (colours === undefined) writer.status(event);
          else writer.effect(colours);
        },
        release: () =>
          new Promise((resolve) => {
            const ms = writer.end();
            file.end(() => {
              stderr.write(`lighting-broadcast: recorded ${writer.events} events (${(ms / 1000).toFixed(1)} s) into ${options.file}\n`);
              resolve();
            });
          }),
      };
    },
  });
  // A start that failed: the file made for it goes again.
  if (writer === null && !existed) fs.rmSync(options.file, { force: true });
}

module.exports = { helpText, parseArgs, runRecord };
