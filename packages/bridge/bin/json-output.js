'use strict';
// The bridge's --json output: one JSON object a line, written as it comes
// (a handful a second: the bridge reports state, not events).

class JsonOutput {
  constructor(stream) {
    this.stream = stream;
  }

  line(record) {
    this.stream.write(`${JSON.stringify(record)}\n`);
  }

  begin(info) {
    this.line({ type: 'start', ...info });
  }

  // A connection's state change: kind 'mqtt' or 'sacn'.
  state(kind, ms, info) {
    this.line({ type: kind, ms, ...info });
  }

  progress(ms, stats) {
    this.line({ type: 'progress', ms, ...stats });
  }

  error(info) {
    this.line({ type: 'error', ...info });
  }

  end(summary) {
    this.line({ type: 'stop', ...summary });
  }
}

module.exports = { JsonOutput };
