'use strict';
// createBridge(options): the library's events mirrored onto sACN and MQTT.
// The bridge listens to an event source (the addon package's `events` by
// default), keeps only the latest state and lets each output send it at its
// own pace. close() stops listening, sends the last frames and disconnects.
//
// Events: 'sacn' and 'mqtt' ({ state, ... } as an output's state changes),
// 'error' (the broker refused the credentials; without a listener a
// warning). The caller owns Init and UnInit.
const { EventEmitter } = require('node:events');
const { LatestState } = require('./latest');
const { MqttOutput } = require('./mqtt-output');
const { SacnOutput } = require('./sacn-output');
const { displayUrl, normalise } = require('./options');

class Bridge extends EventEmitter {
  #config;
  #source;
  #state = new LatestState();
  #sacn = null;
  #mqtt = null;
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
    if (config.sacn) {
      this.#sacn = new SacnOutput(config.sacn, state, config.order);
      this.#sacn.on('state', (info) => this.emit('sacn', info));
    }
    if (config.mqtt) {
      this.#mqtt = new MqttOutput(config.mqtt, state, config.order);
      this.#mqtt.on('state', (info) => this.emit('mqtt', info));
      this.#mqtt.on('refused', (error) => {
        if (this.listenerCount('error') > 0) this.emit('error', error);
        else process.emitWarning(error.message, { code: error.code });
      });
    }
  }

  // Called once by createBridge, after the caller could not yet listen: the
  // first state events come on a later turn.
  start() {
    process.nextTick(() => {
      if (this.#closing !== null) return;
      if (this.#sacn) this.#sacn.start();
      if (this.#mqtt) this.#mqtt.start();
    });
    this.#source.on('effect', this.#onEffect);
    this.#source.on('status', this.#onStatus);
    return this;
  }

  // Where the outputs go, for display.
  get targets() {
    const { sacn, mqtt } = this.#config;
    return {
      sacn: sacn && {
        universe: sacn.universe,
        address: sacn.address,
        destination: this.#sacn.destination,
        port: sacn.port,
        fps: sacn.fps,
        priority: sacn.priority,
        sourceName: sacn.sourceName,
      },
      mqtt: mqtt && {
        url: displayUrl(mqtt),
        prefix: mqtt.prefix,
        topics: this.#mqtt.topics,
        rate: mqtt.rate,
        haDiscovery: mqtt.haDiscovery,
        clientId: mqtt.clientId,
      },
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
    return {
      events: s.events,
      effects: s.effects,
      statuses: s.statuses,
      sacn: this.#sacn && { frames: this.#sacn.frames, keepAlives: this.#sacn.keepAlives, errors: this.#sacn.errors },
      mqtt: this.#mqtt && {
        connected: this.#mqtt.connected,
        connects: this.#mqtt.connects,
        messages: this.#mqtt.messages,
        skipped: this.#mqtt.skipped,
      },
    };
  }

  // Stops listening at once; then the blackout frame if asked, "offline" on
  // the broker, and the sockets closed. Resolves when done; the same promise
  // for every call.
  close({ blackout = this.#config.blackoutOnExit } = {}) {
    if (this.#closing === null) {
      this.#source.off('effect', this.#onEffect);
      this.#source.off('status', this.#onStatus);
      this.#closing = Promise.all([
        this.#sacn && this.#sacn.close({ blackout }),
        this.#mqtt && this.#mqtt.close(),
      ]).then(() => undefined);
    }
    return this.#closing;
  }
}

// Without options.source, the events of the addon package (a peer
// dependency), loaded only then.
function createBridge(options) {
  const config = normalise(options);
  const source = config.source ?? require('lighting-broadcast').events;
  return new Bridge(config, source).start();
}

module.exports = { Bridge, createBridge };
