'use strict';
// The bridge's terminal view: where the colours go, the current colours, the
// counts and the latest connection news, redrawn in place four times a
// second.
const {
  colour: { channels, cssColour },
  terminal: { ESC, fit, screenSize, swatch },
} = require('lighting-broadcast/cli');

const FRAME_MS = 250;
const NEWS = 5;

function clock() {
  return new Date().toTimeString().slice(0, 8);
}

class TerminalView {
  constructor(stream, order) {
    this.stream = stream;
    this.order = order;
    this.info = null;
    this.news = [];
    this.stats = null;
    this.words = null;
    this.drawn = 0;
    this.timer = null;
    this.startedAt = performance.now();
    this.lastEvents = 0;
    this.lastAt = this.startedAt;
    this.rate = 0;
  }

  begin(info, sample) {
    this.info = info;
    this.sample = sample;
    this.stream.write(`${ESC}?25l`);
    this.draw();
    this.timer = setInterval(() => this.draw(), FRAME_MS);
  }

  state(kind, ms, info) {
    const what = {
      connecting: 'connecting',
      connected: 'connected',
      disconnected: 'connection lost',
      unreachable: 'cannot connect',
      refused: 'refused',
      closed: 'closed',
      failing: 'sending fails',
      sending: 'sending again',
    }[info.state] || info.state;
    let text = `${clock()} ${KIND_NAMES[kind] ?? kind} ${what}`;
    if (info.error) text += `: ${info.error}`;
    if (info.retryInMs !== undefined) text += `; next try in ${(info.retryInMs / 1000).toFixed(1)} s`;
    this.news.push(text);
    if (this.news.length > NEWS) this.news.shift();
  }

  progress() {}

  error(info) {
    this.news.push(`${clock()} ${info.message}`);
  }

  lines() {
    const { stats, words } = this.sample();
    const now = performance.now();
    if (now - this.lastAt >= 1000) {
      this.rate = ((stats.events - this.lastEvents) * 1000) / (now - this.lastAt);
      this.lastEvents = stats.events;
      this.lastAt = now;
    }
    const { sacn, mqtt, artnet, http, strip } = this.info.targets;
    // A strip of more than the five colours: its pixels and universes.
    const span = (t) => (strip && strip.pixels !== 5 ? `${strip.pixels} pixels from channel ${t.address}` +
      `${t.universes > 1 ? ` over universes ${t.universe}-${t.universe + t.universes - 1}` : ''}` : null);
    const out = [`lighting-broadcast bridge: ${this.info.library}   ${((now - this.startedAt) / 1000).toFixed(1)} s`];
    if (sacn) {
      out.push(`sACN  ${span(sacn) ?? `universe ${sacn.universe}, channels ${sacn.address}-${sacn.address + 14}`} -> ` +
        `${sacn.destination}:${sacn.port}, at most ${sacn.fps} fps   frames ${stats.sacn.frames} ` +
        `(keep-alive ${stats.sacn.keepAlives})`);
    }
    if (artnet) {
      out.push(`Art-Net  ${span(artnet) ?? `universe ${artnet.universe}, channels ${artnet.address}-${artnet.address + 14}`} -> ` +
        `${artnet.destination}:${artnet.port}   frames ${stats.artnet.frames}`);
    }
    if (http) out.push(`page  ${http.url}   viewers ${stats.http.viewers}`);
    if (mqtt) {
      out.push(`MQTT  ${mqtt.url}  ${stats.mqtt.connected ? 'connected' : 'not connected'}   ` +
        `messages ${stats.mqtt.messages}`);
    }
    if (words) {
      const rgb = words.map((word) => channels(word, this.order));
      out.push(`now   ${rgb.map((c) => `${swatch(c, 2)} ${cssColour(c)}`).join(' ')}`);
    } else {
      out.push('now   (no effect yet)');
    }
    out.push(`events ${stats.events} (effects ${stats.effects}, statuses ${stats.statuses}), ${Math.round(this.rate)}/s`);
    out.push(...this.news);
    return out;
  }

  draw() {
    const { columns } = screenSize(this.stream);
    // Plain lines are cut to the width; the colour line is short when shown.
    const lines = this.lines().map((line) => (line.includes('\x1b') ? line : fit(line, columns)));
    const up = this.drawn > 0 ? `${ESC}${this.drawn}F` : '';
    this.stream.write(`${up}${ESC}J${lines.join('\n')}\n`);
    this.drawn = lines.length;
  }

  end(summary) {
    clearInterval(this.timer);
    this.draw();
    this.stream.write(`${ESC}?25h` +
      `stopped (${summary.reason}) after ${summary.seconds} s: ${summary.events} events` +
      `${summary.sacn ? `, ${summary.sacn.frames} sACN frames` : ''}` +
      `${summary.artnet ? `, ${summary.artnet.frames} Art-Net frames` : ''}` +
      `${summary.mqtt ? `, ${summary.mqtt.messages} MQTT messages` : ''}\n`);
  }
}

const KIND_NAMES = { mqtt: 'MQTT', sacn: 'sACN', artnet: 'Art-Net', http: 'page' };

module.exports = { TerminalView };
