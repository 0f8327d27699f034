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
const { ArtNetOutput } = require('./artnet-output');
const { PageServer } = require('./page-server');
const { displayUrl, normalise } = require('./options');

class Bridge extends EventEmitter {
  #config;
  #source;
  #state = new LatestState();
  #sacn = null;
  #mqtt = null;
  #artnet = null;
  #page = null;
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
    if (config.sacn) {
      this.#sacn = new SacnOutput(config.sacn, state, config.order);
      this.#sacn.on('state', (info) => this.emit('sacn', info));
    }
    if (config.artnet) {
      this.#artnet = new ArtNetOutput(config.artnet, state, config.order);
      this.#artnet.on('state', (info) => this.emit('artnet', info));
    }
    if (config.http) {
      this.#page = new PageServer(config.http, state, config.order);
      this.#page.on('state', (info) => this.emit('http', info));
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
    let started;
    this.#ready = new Promise((resolve) => { started = resolve; });
    process.nextTick(() => {
      if (this.#closing !== null) return started();
      if (this.#sacn) this.#sacn.start();
      if (this.#mqtt) this.#mqtt.start();
      // These two can fail at start (a host that does not resolve, a port
      // in use): ready() rejects, and 'error' says so.
      started(Promise.all([this.#artnet && this.#artnet.start(), this.#page && this.#page.start()]).then(() => undefined));
    });
    this.#ready.catch((error) => this.#failed(error));
    this.#source.on('effect', this.#onEffect);
    this.#source.on('status', this.#onStatus);
    return this;
  }

  // Resolves once the Art-Net socket and the page listen; rejects with
  // the error that kept one from starting.
  ready() {
    return this.#ready;
  }

  #failed(error) {
    if (this.listenerCount('error') > 0) this.emit('error', error);
    else process.emitWarning(error.message, { code: error.code });
  }

  // Where the outputs go, for display.
  get targets() {
    const { sacn, mqtt, artnet } = this.#config;
    return {
      artnet: artnet && {
        universe: artnet.universe,
        universes: this.#artnet.universes,
        address: artnet.address,
        destination: this.#artnet.destination,
        port: artnet.port,
        fps: artnet.fps,
      },
      http: this.#page && { url: this.#page.url },
      strip: (sacn || artnet) && (({ pixels, layout, reverse, brightness, gamma }) =>
        ({ pixels, layout, reverse, brightness, gamma }))(sacn || artnet),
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
      artnet: this.#artnet && { frames: this.#artnet.frames, keepAlives: this.#artnet.keepAlives, errors: this.#artnet.errors },
      http: this.#page && { viewers: this.#page.viewers, pushes: this.#page.pushes, refused: this.#page.refused },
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
        this.#artnet && this.#ready.catch(() => {}).then(() => this.#artnet.close({ blackout })),
        this.#page && this.#ready.catch(() => {}).then(() => this.#page.close()),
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
