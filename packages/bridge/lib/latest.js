'use strict';
// The bridge's whole memory of the event stream: the latest effect and the
// latest status, each with a change counter. However fast events come, this
// is all that is kept, so memory stays bounded; outputs compare counters to
// see what changed since they last sent.

class LatestState {
  constructor() {
    this.words = new Uint32Array(5);
    this.effectVersion = 0;
    this.status = 0;
    this.statusVersion = 0;
    this.events = 0;
    this.effects = 0;
    this.statuses = 0;
  }

  // `colours`: the event API's array of the five words.
  effect(colours) {
    ++this.events;
    ++this.effects;
    const w = this.words;
    const c1 = colours[0] >>> 0;
    const c2 = colours[1] >>> 0;
    const c3 = colours[2] >>> 0;
    const c4 = colours[3] >>> 0;
    const c5 = colours[4] >>> 0;
    // The same colours again change nothing the lights would show.
    if (this.effectVersion !== 0 && w[0] === c1 && w[1] === c2 && w[2] === c3 && w[3] === c4 && w[4] === c5) return;
    w[0] = c1;
    w[1] = c2;
    w[2] = c3;
    w[3] = c4;
    w[4] = c5;
    ++this.effectVersion;
  }

  statusEvent(value) {
    ++this.events;
    ++this.statuses;
    this.status = value >>> 0;
    ++this.statusVersion;
  }

  get hasEffect() {
    return this.effectVersion !== 0;
  }
}

module.exports = { LatestState };
