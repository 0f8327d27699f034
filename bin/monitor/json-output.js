'use strict';
// The monitor's --json output: one JSON object a line. Lines are gathered and
// written once per turn of the event loop, so that a burst of events costs
// one write.
const { channels, cssColour, hexWord } = require('./colour');
const { COLOUR_KEYS, colours: colourWords } = require('../../lib/events');

class JsonOutput {
  // `stream`: where the lines go; `order`: how colour words are read.
  constructor(stream, order) {
    this.stream = stream;
    this.order = order;
    this.pending = [];
    this.scheduled = false;
  }

  line(record) {
    this.pending.push(`${JSON.stringify(record)}\n`);
    if (!this.scheduled) {
      this.scheduled = true;
      setImmediate(() => this.flush());
    }
  }

  flush() {
    this.scheduled = false;
    if (this.pending.length === 0) return;
    const text = this.pending.join('');
    this.pending = [];
    this.stream.write(text);
  }

  begin(info) {
    this.line({ type: 'start', ...info, colourOrder: this.order === 'rgb' ? '0x00RRGGBB' : '0x00BBGGRR' });
  }

  // Called for every event, on the JavaScript thread. Built by hand rather
  // than with JSON.stringify: this is the monitor's hot path, and every
  // field is a number or a plain hex string.
  event(seq, ms, event) {
    let text;
    if (typeof event === 'number') {
      text = `{"type":"status","seq":${seq},"ms":${ms},"value":${event}}\n`;
    } else {
      const words = colourWords(event);
      const fields = words.map((word, i) => `"${COLOUR_KEYS[i]}":${word}`).join(',');
      const hex = words.map(hexWord).join('","');
      const colours = words.map((word) => cssColour(channels(word, this.order))).join('","');
      text = `{"type":"effect","seq":${seq},"ms":${ms},${fields},"hex":["${hex}"],"colours":["${colours}"]}\n`;
    }
    this.pending.push(text);
    if (!this.scheduled) {
      this.scheduled = true;
      setImmediate(() => this.flush());
    }
  }

  end(summary) {
    this.line({ type: 'stop', ...summary });
    this.flush();
  }

  error(info) {
    this.line({ type: 'error', ...info });
    this.flush();
  }
}

module.exports = { JsonOutput };
