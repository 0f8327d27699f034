'use strict';
// The bridge's --json output: one JSON object a line (a handful a second:
// the bridge reports state, not events), through the shared writer.
const { outputs: { JsonLines } } = require('lighting-broadcast/cli');

class JsonOutput {
  constructor(stream) {
    this.lines = new JsonLines(stream);
  }

  begin(info) {
    this.lines.line({ type: 'start', ...info });
  }

  // A connection's state change: kind 'mqtt' or 'sacn'.
  state(kind, ms, info) {
    this.lines.line({ type: kind, ms, ...info });
  }

  progress(ms, stats) {
    this.lines.line({ type: 'progress', ms, ...stats });
  }

  error(info) {
    this.lines.line({ type: 'error', ...info });
    this.lines.flush();
  }

  end(summary) {
    this.lines.line({ type: 'stop', ...summary });
    this.lines.flush();
  }
}

module.exports = { JsonOutput };
