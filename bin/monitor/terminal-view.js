'use strict';
// The monitor's terminal view: the current colours, the latest events and a
// status line, redrawn from a timer at most 20 times a second. An event only
// goes into a small ring, so that a high event rate costs next to nothing.
const { ORDERS, channels, hexWord } = require('../../lib/colour');
const { COLOUR_KEYS, colours } = require('../../lib/events');
const { ESC, fit, formatDuration, screenSize, swatch } = require('../common/terminal');

const FRAME_MS = 50;
const RING_SIZE = 256;

class TerminalView {
  // `stream`: a TTY or any writable; `order`: how colour words are read.
  constructor(stream, order) {
    this.stream = stream;
    this.order = order;
    this.ring = new Array(RING_SIZE);
    this.total = 0;
    this.effects = 0;
    this.statuses = 0;
    this.latestEffect = null;
    this.dirty = true;
    this.info = null;
    this.timer = null;
    this.samples = [];
    this.startedAt = 0;
    this.lastDraw = 0;
    this.onResize = () => {
      this.dirty = true;
    };
  }

  begin(info) {
    this.info = info;
    this.startedAt = performance.now();
    this.samples.push([this.startedAt, 0]);
    this.stream.write(`${ESC}?1049h${ESC}?25l`);
    if (typeof this.stream.on === 'function') this.stream.on('resize', this.onResize);
    this.draw();
    this.timer = setInterval(() => this.tick(), FRAME_MS);
  }

  // Called for every event, on the JavaScript thread: only bookkeeping.
  event(seq, ms, event) {
    this.ring[seq % RING_SIZE] = { seq, event };
    this.total = seq + 1;
    if (typeof event === 'number') {
      ++this.statuses;
    } else {
      ++this.effects;
      this.latestEffect = event;
    }
    this.dirty = true;
  }

  tick() {
    const now = performance.now();
    // The rate and the clock change even when no event came.
    if (this.dirty || now - this.lastDraw >= 1000) this.draw();
  }

  rate(now) {
    this.samples.push([now, this.total]);
    while (this.samples.length > 2 && now - this.samples[1][0] >= 1000) this.samples.shift();
    const [t0, n0] = this.samples[0];
    return now - t0 > 0 ? ((this.total - n0) * 1000) / (now - t0) : 0;
  }

  eventRow(entry, columns) {
    const seq = String(entry.seq).padStart(8);
    if (typeof entry.event === 'number') {
      const value = entry.event;
      return `${seq}  status ${value} (0x${hexWord(value)})`;
    }
    const words = colours(entry.event);
    const swatches = words.map((w) => `${swatch(channels(w, this.order), 3)} `).join('');
    // 8 + 2 + 44 + 2 + 20 columns with the words, 30 without.
    if (columns > 76) return `${seq}  ${words.map(hexWord).join(' ')}  ${swatches}`;
    return `${seq}  ${swatches}`;
  }

  currentBlock(columns) {
    const width = Math.max(Math.min(12, Math.floor((columns - 1) / 5) - 2), 1);
    const cell = (text) => fit(text, width + 1).padEnd(width);
    const e = this.latestEffect;
    const words = e ? colours(e) : null;
    const labels = COLOUR_KEYS.map((l) => ` ${cell(l)} `).join('');
    const bar = words
      ? words.map((w) => ` ${swatch(channels(w, this.order), width)} `).join('')
      : ` ${cell('(none yet)')}`;
    const hex = words ? words.map((w) => ` ${cell(hexWord(w))} `).join('') : '';
    return [labels, bar, bar, hex];
  }

  draw() {
    const now = performance.now();
    this.lastDraw = now;
    this.dirty = false;
    const { columns, rows } = screenSize(this.stream);
    const info = this.info;
    const title =
      `lighting-broadcast · ${info.library} · Init ${info.init} · ` +
      `Register ${info.register} · ${ORDERS[this.order].name}`;
    const lines = [fit(title, columns)];
    if (rows >= 12) lines.push('', ...this.currentBlock(columns), '');
    lines.push(fit(columns > 76 ? `     seq  ${COLOUR_KEYS.map((key) => key.padEnd(8)).join(' ').trimEnd()}` : '     seq', columns));
    const room = Math.max(rows - lines.length - 1, 0);
    const shown = Math.min(room, this.total, RING_SIZE);
    for (let seq = this.total - shown; seq < this.total; ++seq) {
      lines.push(this.eventRow(this.ring[seq % RING_SIZE], columns));
    }
    while (lines.length < rows - 1) lines.push('');
    const elapsed = (now - this.startedAt) / 1000;
    const status =
      `${this.total} events · ${this.effects} effects · ${this.statuses} status · ` +
      `${this.rate(now).toFixed(1)}/s · ${formatDuration(elapsed)} · Ctrl-C to stop`;
    lines.push(fit(status, columns));
    this.stream.write(`${ESC}H${lines.map((line) => `${line}${ESC}K`).join('\r\n')}${ESC}J`);
  }

  close() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    if (typeof this.stream.off === 'function') this.stream.off('resize', this.onResize);
    if (this.info !== null) {
      this.stream.write(`${ESC}?25h${ESC}?1049l`);
      this.info = null;
    }
  }

  end(summary) {
    if (this.info !== null) this.draw();
    this.close();
    this.stream.write(
      `Stopped (${summary.reason}) after ${formatDuration(summary.seconds)}: ${summary.events} events ` +
        `(${summary.effects} effects, ${summary.statuses} status); ` +
        `UnRegisterEventNotification ${summary.unregister}, UnInit ${summary.uninit}\n`,
    );
  }

  error() {
    this.close();
  }
}

module.exports = { TerminalView };
