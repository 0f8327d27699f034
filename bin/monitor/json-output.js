'use strict';
// The monitor's --json output: one JSON object a line, written once per
// turn of the event loop (JsonLines), so that a burst of events costs one
// write.
const { ORDERS, cssOf, hexWord } = require('../../lib/colour');
const { COLOUR_KEYS } = require('../../lib/events');
const { JsonLines } = require('../common/outputs');

class JsonOutput {
  // `stream`: where the lines go; `order`: how colour words are read.
  constructor(stream, order) {
    this.lines = new JsonLines(stream);
    this.order = order;
  }

  begin(info) {
    this.lines.line({ type: 'start', ...info, colourOrder: ORDERS[this.order].word });
  }

  // Called for every event, on the JavaScript thread, with the effect's
  // words in order (undefined for a status). Built by hand rather than
  // with JSON.stringify: this is the monitor's hot path, and every field
  // is a number or a plain hex string.
  event(seq, ms, event, words) {
    if (words === undefined) {
      this.lines.text(`{"type":"status","seq":${seq},"ms":${ms},"value":${event}}\n`);
      return;
    }
    const fields = words.map((word, i) => `"${COLOUR_KEYS[i]}":${word}`).join(',');
    const hex = words.map(hexWord).join('","');
    const colours = words.map((word) => cssOf(word, this.order)).join('","');
    this.lines.text(`{"type":"effect","seq":${seq},"ms":${ms},${fields},"hex":["${hex}"],"colours":["${colours}"]}\n`);
  }

  end(summary) {
    this.lines.line({ type: 'stop', ...summary });
    this.lines.flush();
  }

  error(info) {
    this.lines.line({ type: 'error', ...info });
    this.lines.flush();
  }
}

module.exports = { JsonOutput };
