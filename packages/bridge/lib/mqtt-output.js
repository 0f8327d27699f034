'use strict';
// The events on an MQTT broker: <prefix>/effect at most `rate` times a
// second (the latest only); the retained <prefix>/state (the last effect)
// and <prefix>/status (the last status), on change and at most `stateRate`
// times a second (what Home Assistant's recorder keeps); and a retained
// <prefix>/availability, "online" while connected and "offline" by last will
// or on close.
//
// Reconnects are the bridge's own, with a doubling delay, so that they can be
// reported and so that a broker refusing the credentials is an error once,
// not a retry every second. While disconnected nothing is queued: on connect
// the latest state is published again, which is all a light needs.
//
// The broker is not trusted with memory: the bridge subscribes to nothing,
// and a connection that brings a PUBLISH or an outsized packet is dropped
// (mqtt-guard.js). The password reaches MQTT.js in a Buffer that prints as
// "[hidden]", so that DEBUG=mqttjs* (which prints the options) shows no
// secret.
const util = require('node:util');
const { EventEmitter } = require('node:events');
const { guardIncoming } = require('./mqtt-guard');
const { displayUrl } = require('./options');
const { discoveryMessages, effectPayload, topicsOf } = require('./topics');

// Refusals that trying again cannot cure (MQTT 3.1.1 and 5 codes).
const REFUSALS = {
  1: 'the broker does not speak this MQTT version',
  2: 'the broker rejected the client id',
  4: 'bad user name or password',
  5: 'not authorised (a wrong user name or password, or no access for this client)',
  132: 'the broker does not speak this MQTT version',
  133: 'the broker rejected the client id',
  134: 'bad user name or password',
  135: 'not authorised (a wrong user name or password, or no access for this client)',
  138: 'banned',
  140: 'bad authentication method',
};

// Past this much unsent output the broker is not keeping up: skip a frame
// rather than let the socket's buffer grow.
const MAX_BUFFERED = 64 * 1024;

// A Buffer that never shows its bytes when printed, inspected or turned into
// JSON or text; MQTT.js writes a Buffer password as it is.
class HiddenBuffer extends Buffer {
  [util.inspect.custom]() {
    return '[hidden]';
  }

  toJSON() {
    return '[hidden]';
  }

  toString() {
    return '[hidden]';
  }
}

function hidden(secret) {
  const bytes = Buffer.from(secret);
  Object.setPrototypeOf(bytes, HiddenBuffer.prototype);
  return bytes;
}

class MqttOutput extends EventEmitter {
  #config;
  #state;
  #order;
  #topics;
  #client = null;
  #ticker = null;
  #stateTicker = null;
  #retryTimer = null;
  #started = false;
  #attempt = 0;
  #attemptBefore = 0;
  #connected = false;
  #closing = false;
  #refused = false;
  #lastError = null;
  #effectVersion = 0;
  #stateVersion = 0;
  #status = null;
  messages = 0;
  connects = 0;
  skipped = 0;

  constructor(config, state, order) {
    super();
    this.#config = config;
    this.#state = state;
    this.#order = order;
    this.#topics = topicsOf(config.prefix);
    // Made here, before the events are registered, and connected by start():
    // loading MQTT.js and its transports takes about a second under wine,
    // while the library's events would pile up and a short run end before
    // its first connection. Until connect() it holds no socket or timer.
    const c = config;
    this.#client = require('mqtt').connect({
      protocol: c.protocol,
      host: c.host,
      port: c.port,
      ...(c.protocol === 'mqtts' ? { servername: c.host, ca: c.ca, rejectUnauthorized: true } : {}),
      clientId: c.clientId,
      username: c.username,
      password: c.password === undefined ? undefined : hidden(c.password),
      clean: true,
      keepalive: 30,
      connectTimeout: c.connectTimeoutMs,
      reconnectPeriod: 0,
      queueQoSZero: false,
      resubscribe: false,
      will: { topic: this.#topics.availability, payload: 'offline', qos: 1, retain: true },
      manualConnect: true,
    });
    // Each connection's socket, watched before MQTT.js reads from it.
    const build = this.#client.streamBuilder;
    this.#client.streamBuilder = (client) => guardIncoming(build(client));
  }

  static preload() {
    require('mqtt');
  }

  get target() {
    const c = this.#config;
    return {
      url: displayUrl(c), prefix: c.prefix, topics: this.topics, rate: c.rate, stateRate: c.stateRate,
      haDiscovery: c.haDiscovery, clientId: c.clientId,
    };
  }

  stats() {
    return { connected: this.#connected, connects: this.connects, messages: this.messages, skipped: this.skipped };
  }

  get topics() {
    return { ...this.#topics };
  }

  get connected() {
    return this.#connected;
  }

  start() {
    this.#started = true;
    this.#client.on('connect', () => this.#onConnect());
    this.#client.on('error', (error) => this.#onError(error));
    this.#client.on('close', () => this.#onClose());
    this.#client.connect();
    this.#ticker = setInterval(() => this.#tickEffect(), 1000 / this.#config.rate);
    this.#stateTicker = setInterval(() => this.#tickState(), 1000 / this.#config.stateRate);
    this.#emitState('connecting', {});
  }

  #emitState(state, extra) {
    this.emit('state', { state, attempt: this.#attempt, ...extra });
  }

  #onConnect() {
    this.#connected = true;
    this.#attemptBefore = this.#attempt;
    this.#attempt = 0;
    ++this.connects;
    const client = this.#client;
    const retain = { qos: 1, retain: true };
    client.publish(this.#topics.availability, 'online', retain);
    if (this.#config.haDiscovery) {
      for (const { topic, payload } of discoveryMessages(this.#config.haDiscovery, this.#config.prefix, this.#topics)) {
        client.publish(topic, payload, retain);
      }
    }
    // The latest of each, again: whatever the broker had may be stale.
    this.#effectVersion = -1;
    this.#stateVersion = -1;
    this.#status = null;
    this.#emitState('connected', { connects: this.connects });
    this.#tick();
  }

  #onError(error) {
    const reason = REFUSALS[error.code];
    if (reason !== undefined) {
      this.#refused = true;
      this.#clearRetry();
      const refusal = new Error(`the MQTT broker refused the connection: ${reason} (code ${error.code})`);
      refusal.code = 'ERR_LIGHTING_BROADCAST_MQTT_REFUSED';
      refusal.reason = error.code;
      this.#emitState('refused', { error: refusal.message });
      this.emit('fatal', refusal);
      return;
    }
    this.#lastError = error;
  }

  #onClose() {
    const wasConnected = this.#connected;
    this.#connected = false;
    if (this.#closing || this.#refused || this.#retryTimer !== null) return;
    const error = this.#lastError;
    this.#lastError = null;
    // A connection dropped for what the broker sent counts as a failed try:
    // a broker repeating it meets a growing delay, not the minimum.
    if (error && error.code === 'ERR_LIGHTING_BROADCAST_MQTT_UNASKED') this.#attempt = this.#attemptBefore;
    ++this.#attempt;
    const delay = Math.min(this.#config.reconnectMaxMs, this.#config.reconnectMinMs * 2 ** Math.min(this.#attempt - 1, 20));
    // Armed before telling anyone: a listener may close the bridge at once.
    this.#retryTimer = setTimeout(() => {
      this.#retryTimer = null;
      if (this.#closing || this.#refused) return;
      this.#emitState('connecting', {});
      this.#client.reconnect();
    }, delay);
    this.#emitState(wasConnected ? 'disconnected' : 'unreachable', {
      retryInMs: delay,
      ...(error ? { error: error.message, code: error.code } : {}),
    });
  }

  #clearRetry() {
    if (this.#retryTimer !== null) clearTimeout(this.#retryTimer);
    this.#retryTimer = null;
  }

  // Whether a frame can go out now: connected, and the socket keeping up.
  #canSend() {
    if (!this.#connected) return false;
    const stream = this.#client.stream;
    if (stream && stream.writableLength > MAX_BUFFERED) {
      ++this.skipped;
      return false;
    }
    return true;
  }

  #tick() {
    this.#tickEffect();
    this.#tickState();
  }

  #tickEffect() {
    const state = this.#state;
    if (!state.hasEffect || state.effectVersion === this.#effectVersion || !this.#canSend()) return;
    this.#effectVersion = state.effectVersion;
    this.#client.publish(this.#topics.effect, effectPayload(state.words, this.#order), { qos: 0 });
    ++this.messages;
  }

  // The retained topics, on change only.
  #tickState() {
    const state = this.#state;
    const effectChanged = state.hasEffect && state.effectVersion !== this.#stateVersion;
    const statusChanged = state.statuses > 0 && state.status !== this.#status;
    if ((!effectChanged && !statusChanged) || !this.#canSend()) return;
    const retain = { qos: 0, retain: true };
    if (effectChanged) {
      this.#stateVersion = state.effectVersion;
      this.#client.publish(this.#topics.state, effectPayload(state.words, this.#order), retain);
      ++this.messages;
    }
    if (statusChanged) {
      this.#status = state.status;
      this.#client.publish(this.#topics.status, String(state.status), retain);
      ++this.messages;
    }
  }

  // Publishes "offline" when connected, then disconnects cleanly (so the
  // broker drops the will); gives up after `timeoutMs`.
  async close({ timeoutMs = 2000 } = {}) {
    // (No blackout on a broker: its last state stays as it was.)
    if (!this.#started || this.#closing) return;
    this.#closing = true;
    clearInterval(this.#ticker);
    clearInterval(this.#stateTicker);
    this.#clearRetry();
    const client = this.#client;
    // The latest state, if the ticker has not sent it yet.
    this.#tick();
    await new Promise((resolve) => {
      let ended = false;
      const end = (force) => {
        if (ended) return;
        ended = true;
        clearTimeout(timer);
        client.end(force, {}, () => resolve());
      };
      const timer = setTimeout(() => end(true), timeoutMs);
      if (this.#connected) {
        // QoS 1: ended only once the broker has it.
        client.publish(this.#topics.availability, 'offline', { qos: 1, retain: true }, () => end(false));
      } else {
        end(true);
      }
    });
    this.#connected = false;
    this.#emitState('closed', {});
  }
}

module.exports = { MqttOutput, REFUSALS };
