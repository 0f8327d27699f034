'use strict';
// The events on an MQTT broker: <prefix>/effect and <prefix>/status at most
// `rate` times a second each (the latest only), a retained <prefix>/state of
// the last effect, and a retained <prefix>/availability, "online" while
// connected and "offline" by last will or on close.
//
// Reconnects are the bridge's own, with a doubling delay, so that they can be
// reported and so that a broker refusing the credentials is an error once,
// not a retry every second. While disconnected nothing is queued: on connect
// the latest state is published again, which is all a light needs.
const { EventEmitter } = require('node:events');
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

class MqttOutput extends EventEmitter {
  #config;
  #state;
  #order;
  #topics;
  #client = null;
  #ticker = null;
  #retryTimer = null;
  #started = false;
  #attempt = 0;
  #connected = false;
  #closing = false;
  #refused = false;
  #lastError = null;
  #effectVersion = 0;
  #statusVersion = 0;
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
      password: c.password,
      clean: true,
      keepalive: 30,
      connectTimeout: c.connectTimeoutMs,
      reconnectPeriod: 0,
      queueQoSZero: false,
      resubscribe: false,
      will: { topic: this.#topics.availability, payload: 'offline', qos: 1, retain: true },
      manualConnect: true,
    });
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
    this.#ticker = setInterval(() => this.#tick(), 1000 / this.#config.rate);
    this.#emitState('connecting', {});
  }

  #emitState(state, extra) {
    this.emit('state', { state, attempt: this.#attempt, ...extra });
  }

  #onConnect() {
    this.#connected = true;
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
    this.#statusVersion = -1;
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
      this.emit('refused', refusal);
      return;
    }
    this.#lastError = error;
  }

  #onClose() {
    const wasConnected = this.#connected;
    this.#connected = false;
    if (this.#closing || this.#refused || this.#retryTimer !== null) return;
    ++this.#attempt;
    const delay = Math.min(this.#config.reconnectMaxMs, this.#config.reconnectMinMs * 2 ** Math.min(this.#attempt - 1, 20));
    const error = this.#lastError;
    this.#lastError = null;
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

  #tick() {
    if (!this.#connected) return;
    const state = this.#state;
    const client = this.#client;
    const stream = client.stream;
    if (stream && stream.writableLength > MAX_BUFFERED) {
      ++this.skipped;
      return;
    }
    if (state.hasEffect && state.effectVersion !== this.#effectVersion) {
      this.#effectVersion = state.effectVersion;
      const payload = effectPayload(state.words, this.#order);
      client.publish(this.#topics.effect, payload, { qos: 0 });
      client.publish(this.#topics.state, payload, { qos: 0, retain: true });
      this.messages += 2;
    }
    if (state.statuses > 0 && state.statusVersion !== this.#statusVersion) {
      this.#statusVersion = state.statusVersion;
      client.publish(this.#topics.status, String(state.status), { qos: 0 });
      ++this.messages;
    }
  }

  // Publishes "offline" when connected, then disconnects cleanly (so the
  // broker drops the will); gives up after `timeoutMs`.
  async close({ timeoutMs = 2000 } = {}) {
    if (!this.#started || this.#closing) return;
    this.#closing = true;
    clearInterval(this.#ticker);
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
