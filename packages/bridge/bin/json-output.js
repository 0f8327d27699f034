'use strict';
// The bridge's --json output: one JSON object a line, written as it comes
// (a handful a second: the bridge reports state, not events).
const { outputs: { JsonLines } } = require('lighting-broadcast/cli');

class JsonOutput {
  constructor(stream) {
    this.lines = new JsonLines(stream);
  }

  begin(info) {
    this.lines.now({ type: 'start', ...info });
  }

  // A connection's state change: kind 'mqtt' or 'sacn'.
  state(kind, ms, info) {
    this.lines.now({ type: kind, ms, ...info });
  }

  progress(ms, stats) {
    this.lines.now({ type: 'progress', ms, ...stats });
  }

  error(info) {
    this.lines.now({ type: 'error', ...info });
  }

  end(summary) {
    this.lines.now({ type: 'stop', ...summary });
  }
}

module.exports = { JsonOutput };
