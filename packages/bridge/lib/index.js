'use strict';
// createBridge(options): the library's events mirrored onto sACN, Art-Net,
// MQTT and a live page.
// The bridge listens to an event source (the addon package's `events` by
// default), keeps only the latest state and lets each output send it at its
// own pace. close() stops listening, sends the last frames and disconnects.
//
// Events: 'sacn', 'artnet', 'mqtt' and 'http' ({ state, ... } as an
// output's state changes), 'error' (a failure trying again cannot cure: the
// broker refused the credentials, a host that does not resolve, a port in
// use; without a listener a warning). The caller owns Init and UnInit. The
// outputs and what each implements: outputs.js.
const { EventEmitter } = require('node:events');
const { LatestState } = require('./latest');
const { normalise } = require('./options');
const { OUTPUTS } = require('./outputs');

class Bridge extends EventEmitter {
  #config;
  #source;
  #state = new LatestState();
  // [name, output] of the outputs turned on, in OUTPUTS' order.
  #outputs = [];
  #ready = null;
  #closing = null;
  #onEffect;
  #onStatus;

  constructor(config, source) {
    super();
    this.#config = config;
    this.#source = source;
    const state = this.#state;
    this.#onEffect = (effect, colours) => state.effect(colours ?? [effect.CL1, effect.CL2, effect.CL3, effect.CL4, effect.CL5]);
    this.#onStatus = (value) => state.statusEvent(value);
    for (const [name, Output] of OUTPUTS) {
      if (!config[name]) continue;
      const output = new Output(config[name], state, config.order);
      output.on('state', (info) => this.emit(name, info));
      output.on('fatal', (error) => this.#failed(error));
      this.#outputs.push([name, output]);
    }
  }

  // Called once by createBridge, after the caller could not yet listen: the
  // first state events come on a later turn.
  start() {
    let started;
    this.#ready = new Promise((resolve) => { started = resolve; });
    process.nextTick(() => {
      if (this.#closing !== null) return started();
      // Some can fail at start (a host that does not resolve, a port in
      // use): ready() rejects, and 'error' says so.
      started(Promise.all(this.#outputs.map(([, output]) => output.start())).then(() => undefined));
    });
    this.#ready.catch((error) => this.#failed(error));
    this.#source.on('effect', this.#onEffect);
    this.#source.on('status', this.#onStatus);
    return this;
  }

  // Resolves once every output has started (sockets open, hosts looked up,
  // the page listening); rejects with the error that kept one from starting.
  ready() {
    return this.#ready;
  }

  #failed(error) {
    if (this.listenerCount('error') > 0) this.emit('error', error);
    else process.emitWarning(error.message, { code: error.code });
  }

  // Where the outputs go, for display: { sacn, artnet, mqtt, http, strip },
  // null for what is off.
  get targets() {
    const { sacn, artnet } = this.#config;
    return {
      ...this.#byOutput((output) => output.target),
      strip: (sacn || artnet) && (({ pixels, layout, reverse, brightness, gamma }) =>
        ({ pixels, layout, reverse, brightness, gamma }))(sacn || artnet),
    };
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
  // frame if asked, the end of the sACN stream), "offline" on the broker,
  // and the sockets closed. Resolves when done; the same promise for every
  // call.
  close({ blackout = this.#config.blackoutOnExit } = {}) {
    if (this.#closing === null) {
      this.#source.off('effect', this.#onEffect);
      this.#source.off('status', this.#onStatus);
      const started = this.#ready.catch(() => {});
      this.#closing = Promise.all(this.#outputs.map(([, output]) => started.then(() => output.close({ blackout }))))
        .then(() => undefined);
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
