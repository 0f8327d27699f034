'use strict';
// createBridge's options, checked and completed with their defaults. Bad
// options throw a TypeError or RangeError that names the option.
const fs = require('node:fs');
const { randomBytes } = require('node:crypto');
const { artnetConfig, checkUniverses, httpConfig, stripConfig } = require('./output-options');

const DEFAULT_PREFIX = 'lighting-broadcast';
const SACN_PORT = 5568;
// Highest start address that leaves room for the fifteen slots.
const LAST_ADDRESS = 512 - 15 + 1;

function integer(name, value, min, max) {
  if (!Number.isInteger(value) || value < min || value > max) {
    throw new RangeError(`${name} must be a whole number from ${min} to ${max}, not ${String(value)}`);
  }
  return value;
}

function number(name, value, min, max) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < min || value > max) {
    throw new RangeError(`${name} must be a number from ${min} to ${max}, not ${String(value)}`);
  }
  return value;
}

function string(name, value) {
  if (typeof value !== 'string' || value === '') throw new TypeError(`${name} must be a non-empty string`);
  return value;
}

function sacnConfig(o) {
  if (typeof o !== 'object' || o === null) throw new TypeError('sacn must be an object such as { universe: 1 }');
  const config = {
    universe: integer('sacn.universe', o.universe, 1, 63999),
    address: integer('sacn.address', o.address ?? 1, 1, LAST_ADDRESS),
    unicast: o.unicast === undefined ? null : string('sacn.unicast', o.unicast),
    port: integer('sacn.port', o.port ?? SACN_PORT, 1, 65535),
    sourceName: string('sacn.sourceName', o.sourceName ?? 'lighting-broadcast'),
    priority: integer('sacn.priority', o.priority ?? 100, 0, 200),
    fps: number('sacn.fps', o.fps ?? 40, 1, 1000),
    keepAliveMs: number('sacn.keepAliveMs', o.keepAliveMs ?? 800, 10, 2000),
    cid: null,
  };
  // The E1.31 source name is 64 bytes with its terminator.
  if (Buffer.byteLength(config.sourceName) > 63) throw new RangeError('sacn.sourceName must fit in 63 bytes');
  if (o.cid !== undefined) {
    if (!Buffer.isBuffer(o.cid) || o.cid.length !== 16) throw new TypeError('sacn.cid must be a Buffer of 16 bytes');
    config.cid = o.cid;
  }
  return config;
}

// mqtt://host[:port][/prefix] or mqtts://...; credentials in it are refused.
function parseMqttUrl(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new TypeError(`mqtt.url is not a URL: "${text}" (mqtt://host:port/prefix)`);
  }
  const protocol = url.protocol.replace(/:$/, '');
  if (protocol !== 'mqtt' && protocol !== 'mqtts') {
    throw new TypeError(`mqtt.url must start with mqtt:// or mqtts://, not ${url.protocol}//`);
  }
  if (url.username !== '' || url.password !== '') {
    throw new TypeError('mqtt.url must not hold a user name or password: give them as mqtt.username/mqtt.password ' +
      '(on the command line: the environment or --mqtt-credentials FILE)');
  }
  if (url.hostname === '') throw new TypeError(`mqtt.url has no host: "${text}"`);
  if (url.search !== '' || url.hash !== '') throw new TypeError(`mqtt.url takes no query or fragment: "${text}"`);
  const prefix = decodeURIComponent(url.pathname).replace(/^\/+|\/+$/g, '') || DEFAULT_PREFIX;
  if (/[+#\0]/.test(prefix)) throw new TypeError(`the topic prefix "${prefix}" must not hold +, # or NUL`);
  return {
    protocol,
    // [::1] in a URL, ::1 for the socket.
    host: url.hostname.replace(/^\[(.*)\]$/, '$1'),
    port: url.port === '' ? (protocol === 'mqtts' ? 8883 : 1883) : Number(url.port),
    prefix,
  };
}

// The URL without anything secret, for messages.
function displayUrl({ protocol, host, port, prefix }) {
  const shownHost = host.includes(':') ? `[${host}]` : host;
  return `${protocol}://${shownHost}:${port}/${prefix}`;
}

function mqttConfig(o) {
  if (typeof o === 'string') o = { url: o };
  if (typeof o !== 'object' || o === null) throw new TypeError('mqtt must be a URL or an object such as { url }');
  const config = {
    ...parseMqttUrl(string('mqtt.url', o.url)),
    username: o.username === undefined ? undefined : string('mqtt.username', o.username),
    password: undefined,
    ca: undefined,
    clientId: string('mqtt.clientId', o.clientId ?? `lighting-broadcast-${randomBytes(4).toString('hex')}`),
    rate: number('mqtt.rate', o.rate ?? 10, 0.1, 1000),
    haDiscovery: false,
    reconnectMinMs: number('mqtt.reconnectMinMs', o.reconnectMinMs ?? 1000, 10, 3600000),
    reconnectMaxMs: number('mqtt.reconnectMaxMs', o.reconnectMaxMs ?? Math.max(30000, o.reconnectMinMs ?? 0), 10, 3600000),
    connectTimeoutMs: number('mqtt.connectTimeoutMs', o.connectTimeoutMs ?? 10000, 100, 600000),
  };
  if (o.password !== undefined) {
    if (typeof o.password !== 'string' && !Buffer.isBuffer(o.password)) {
      throw new TypeError('mqtt.password must be a string or a Buffer');
    }
    if (config.username === undefined) throw new TypeError('mqtt.password needs mqtt.username');
    config.password = o.password;
  }
  if (o.ca !== undefined && o.caFile !== undefined) throw new TypeError('give mqtt.ca or mqtt.caFile, not both');
  if (o.ca !== undefined) {
    if (typeof o.ca !== 'string' && !Buffer.isBuffer(o.ca)) throw new TypeError('mqtt.ca must be PEM text or a Buffer');
    config.ca = o.ca;
  } else if (o.caFile !== undefined) {
    try {
      config.ca = fs.readFileSync(string('mqtt.caFile', o.caFile));
    } catch (error) {
      if (error instanceof TypeError) throw error;
      throw new Error(`cannot read the CA file ${o.caFile}: ${error.code || error.message}`);
    }
  }
  if (config.ca !== undefined && config.protocol !== 'mqtts') throw new TypeError('a CA file needs an mqtts:// URL');
  if (o.haDiscovery === true) config.haDiscovery = 'homeassistant';
  else if (o.haDiscovery !== undefined && o.haDiscovery !== false) {
    config.haDiscovery = string('mqtt.haDiscovery', o.haDiscovery);
  }
  if (config.reconnectMaxMs < config.reconnectMinMs) {
    throw new RangeError('mqtt.reconnectMaxMs must not be below mqtt.reconnectMinMs');
  }
  return config;
}

// Returns { source, order, sacn, artnet, mqtt, http, blackoutOnExit }; the
// strip's settings (pixels, layout, brightness, ...) go into sacn and artnet.
function normalise(options) {
  if (typeof options !== 'object' || options === null) {
    throw new TypeError('createBridge needs an options object, e.g. { sacn: { universe: 1 } }');
  }
  const known = new Set(['source', 'order', 'sacn', 'mqtt', 'blackoutOnExit', 'artnet', 'http', 'pixels', 'layout',
    'reverse', 'brightness', 'gamma']);
  for (const key of Object.keys(options)) {
    if (!known.has(key)) throw new TypeError(`unknown option ${key}`);
  }
  const order = options.order ?? 'bgr';
  if (order !== 'bgr' && order !== 'rgb') throw new TypeError(`order must be 'bgr' (COLORREF) or 'rgb', not ${order}`);
  const source = options.source;
  if (source !== undefined && (typeof source !== 'object' || source === null || typeof source.on !== 'function' ||
    typeof source.off !== 'function')) {
    throw new TypeError('source must be an EventEmitter with \'effect\' and \'status\' events');
  }
  const strip = stripConfig(options);
  const config = {
    source,
    order,
    sacn: options.sacn === undefined ? null : { ...sacnConfig(options.sacn), ...strip },
    artnet: options.artnet === undefined ? null : artnetConfig(options.artnet, strip),
    mqtt: options.mqtt === undefined ? null : mqttConfig(options.mqtt),
    http: options.http === undefined ? null : httpConfig(options.http),
    blackoutOnExit: options.blackoutOnExit === true,
  };
  if (config.sacn) checkUniverses('sacn.universe', config.sacn.universe, config.sacn.address, strip.pixels, 63999);
  if (!config.sacn && !config.artnet && !config.mqtt && !config.http) {
    throw new TypeError('createBridge needs at least one of sacn, artnet, mqtt and http');
  }
  return config;
}

module.exports = { DEFAULT_PREFIX, LAST_ADDRESS, SACN_PORT, displayUrl, normalise, parseMqttUrl };
