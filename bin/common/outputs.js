'use strict';
// Where a command's output goes: JSON lines or the terminal view on
// standard output, or the JSON lines in the --output file with the view
// beside them on a terminal. The writer of JSON lines is shared too.
const fs = require('node:fs');

// JSON lines, gathered and written once per turn of the event loop, so
// that a burst costs one write, or written at once with now().
class JsonLines {
  constructor(stream) {
    this.stream = stream;
    this.pending = [];
    this.scheduled = false;
  }

  // A line already made (the monitor builds its hot lines by hand).
  text(line) {
    this.pending.push(line);
    if (!this.scheduled) {
      this.scheduled = true;
      setImmediate(() => this.flush());
    }
  }

  line(record) {
    this.text(`${JSON.stringify(record)}\n`);
  }

  // A line written at once, after those gathered (for outputs of a few
  // lines a second, whose readers act on each as it comes).
  now(record) {
    this.line(record);
    this.flush();
  }

  flush() {
    this.scheduled = false;
    if (this.pending.length === 0) return;
    const text = this.pending.join('');
    this.pending = [];
    this.stream.write(text);
  }
}

// A writable for --output: synchronous writes to a file made anew, so that
// every line is in it when the process ends, however it ends.
function fileStream(file) {
  const fd = fs.openSync(file, 'w');
  return {
    isTTY: false,
    write(text) {
      fs.writeSync(fd, text);
      return true;
    },
    close() {
      fs.closeSync(fd);
    },
  };
}

// Several outputs as one: the terminal view beside the JSON of --output.
// Each method reaches the outputs that have it.
const OUTPUT_METHODS = ['begin', 'event', 'state', 'progress', 'end', 'error', 'close'];

function both(outputs) {
  const result = {};
  for (const method of OUTPUT_METHODS) {
    result[method] = (...args) => {
      for (const output of outputs) if (typeof output[method] === 'function') output[method](...args);
    };
  }
  return result;
}

// The output the options ask for: `makeJson(stream)` and `makeView(stream)`
// make the command's two kinds. Returns { output, file }; throws a message
// for the user when the --output file cannot be made.
function openOutput(options, stdout, { makeJson, makeView }) {
  if (options.output === undefined) {
    const json = options.json || (!options.tty && !stdout.isTTY);
    return { output: json ? makeJson(stdout) : makeView(stdout), file: null };
  }
  let file;
  try {
    file = fileStream(options.output);
  } catch (error) {
    throw new Error(`--output: cannot write ${options.output}: ${error.message}`);
  }
  const json = makeJson(file);
  const view = !options.json && (options.tty || stdout.isTTY);
  return { output: view ? both([makeView(stdout), json]) : json, file };
}

module.exports = { JsonLines, both, fileStream, openOutput };
