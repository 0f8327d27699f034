'use strict';
// createBridge(options): the library's events mirrored onto sACN and MQTT.
// The bridge listens to an event source (the addon package's `events` by
// default), keeps only the latest state and lets each output send it at its
// own pace. close() stops listening, sends the last frames and disconnects.
//
// Events: 'sacn' and 'mqtt' ({ state, ... } as an output's state changes),
// 'error' (a failure trying again cannot cure: the broker refused the
// credentials, the sACN host does not resolve; without a listener a
// warning). The caller owns Init and UnInit. The outputs: outputs.js.
const { EventEmitter } = require('node:events');
const { LatestState } = require('./latest');
const { normalise } = require('./options');
const { OUTPUTS } = require('./outputs');

class Bridge extends EventEmitter {
  #source;
  #state = new LatestState();
  // [name, output] of the outputs turned on, in OUTPUTS' order.
  #outputs = [];
  #blackoutOnExit;
  #closing = null;
  #onEffect;
  #onStatus;

  constructor(config, source) {
    super();
    this.#source = source;
    this.#blackoutOnExit = config.blackoutOnExit;
    const state = this.#state;
    this.#onEffect = (effect, colours) => state.effect(colours ?? [effect.CL1, effect.CL2, effect.CL3, effect.CL4, effect.CL5]);
    this.#onStatus = (value) => state.statusEvent(value);
    for (const [name, Output] of OUTPUTS) {
      if (!config[name]) continue;
      const output = new Output(config[name], state, { order: config.order });
      output.on('state', (info) => this.emit(name, info));
      output.on('fatal', (error) => {
        if (this.listenerCount('error') > 0) this.emit('error', error);
        else process.emitWarning(error.message, { code: error.code });
      });
      this.#outputs.push([name, output]);
    }
  }

  // Called once by createBridge, after the caller could not yet listen: the
  // first state events come on a later turn.
  start() {
    process.nextTick(() => {
      if (this.#closing !== null) return;
      for (const [, output] of this.#outputs) output.start();
    });
    this.#source.on('effect', this.#onEffect);
    this.#source.on('status', this.#onStatus);
    return this;
  }

  // Where the outputs go, for display: { sacn, mqtt, ... }, null for one
  // that is off.
  get targets() {
    return this.#byOutput((output) => output.target);
  }

  // The latest colours (null before the first effect) and status.
  latest() {
    const s = this.#state;
    return { words: s.hasEffect ? Array.from(s.words) : null, status: s.statuses > 0 ? s.status : null };
  }

  // Counts so far.
  stats() {
    const s = this.#state;
    return { events: s.events, effects: s.effects, statuses: s.statuses, ...this.#byOutput((output) => output.stats()) };
  }

  #byOutput(pick) {
    const result = {};
    for (const [name] of OUTPUTS) result[name] = null;
    for (const [name, output] of this.#outputs) result[name] = pick(output);
    return result;
  }

  // Stops listening at once; then each output's last frames (the blackout
  // frame if asked), "offline" on the broker, and the sockets closed.
  // Resolves when done; the same promise for every call.
  close({ blackout = this.#blackoutOnExit } = {}) {
    if (this.#closing === null) {
      this.#source.off('effect', this.#onEffect);
      this.#source.off('status', this.#onStatus);
      this.#closing = Promise.all(this.#outputs.map(([, output]) => output.close({ blackout }))).then(() => undefined);
    }
    return this.#closing;
  }
}

// Without options.source, the events of the addon package (a peer
// dependency), loaded only then. (`how.names`: see normalise; the command
// line has its errors name its flags.)
function createBridge(options, how = {}) {
  const config = normalise(options, how);
  const source = config.source ?? require('lighting-broadcast').events;
  return new Bridge(config, source).start();
}

module.exports = { Bridge, createBridge };
