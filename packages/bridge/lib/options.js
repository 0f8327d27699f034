'use strict';
// createBridge's options, checked and completed with their defaults. Bad
// options throw a TypeError or RangeError that names the option.
const fs = require('node:fs');
const { randomBytes } = require('node:crypto');
const { artnetConfig, checkUniverses, httpConfig, stripConfig } = require('./output-options');

const { SETTINGS, check, settingError } = require('./settings');

const DEFAULT_PREFIX = 'lighting-broadcast';
const SACN_PORT = SETTINGS['sacn.port'].default;
const LAST_ADDRESS = SETTINGS['sacn.address'].max;

function sacnConfig(o, names) {
  if (typeof o !== 'object' || o === null) throw new TypeError('sacn must be an object such as { universe: 1 }');
  const config = {
    universe: check('sacn.universe', o.universe, names),
    address: check('sacn.address', o.address, names),
    unicast: o.unicast === undefined ? null : check('sacn.unicast', o.unicast, names),
    port: check('sacn.port', o.port, names),
    sourceName: check('sacn.sourceName', o.sourceName, names),
    priority: check('sacn.priority', o.priority, names),
    fps: check('sacn.fps', o.fps, names),
    keepAliveMs: check('sacn.keepAliveMs', o.keepAliveMs, names),
    cid: null,
  };
  if (o.cid !== undefined) {
    if (!Buffer.isBuffer(o.cid) || o.cid.length !== 16) throw new TypeError('sacn.cid must be a Buffer of 16 bytes');
    config.cid = o.cid;
  }
  return config;
}

// mqtt://host[:port][/prefix] or mqtts://...; credentials in it are refused.
// The URL is never repeated in an error once it may hold a secret.
function parseMqttUrl(text, names = 'field') {
  const fail = (message) => settingError(TypeError, 'mqtt.url', names, message);
  let url;
  try {
    url = new URL(text);
  } catch {
    // (It may hold a password: only its shape is told.)
    throw fail(`is not a URL (mqtt://host:port/prefix)`);
  }
  const protocol = url.protocol.replace(/:$/, '');
  if (protocol !== 'mqtt' && protocol !== 'mqtts') {
    throw fail(`must start with mqtt:// or mqtts://, not ${url.protocol}//`);
  }
  // user@, :password@ and user:password@ alike.
  if (url.username !== '' || url.password !== '' || /^[a-z]+:\/\/[^/]*@/i.test(text)) {
    throw fail(names === 'flag'
      ? 'must not hold a user name or password: give them in the environment or with --mqtt-credentials FILE'
      : 'must not hold a user name or password: give them as mqtt.username/mqtt.password');
  }
  if (url.hostname === '') throw fail(`has no host: "${text}"`);
  if (url.search !== '' || url.hash !== '') throw fail('takes no query or fragment');
  const prefix = decodeURIComponent(url.pathname).replace(/^\/+|\/+$/g, '') || DEFAULT_PREFIX;
  if (/[+#\0]/.test(prefix)) throw fail(`has the topic prefix "${prefix}", which must not hold +, # or NUL`);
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

function string(name, value) {
  if (typeof value !== 'string' || value === '') throw new TypeError(`${name} must be a non-empty string`);
  return value;
}

function mqttConfig(o, names) {
  if (typeof o === 'string') o = { url: o };
  if (typeof o !== 'object' || o === null) throw new TypeError('mqtt must be a URL or an object such as { url }');
  const reconnectMinMs = check('mqtt.reconnectMinMs', o.reconnectMinMs, names);
  const config = {
    ...parseMqttUrl(check('mqtt.url', o.url, names), names),
    username: o.username === undefined ? undefined : string('mqtt.username', o.username),
    password: undefined,
    ca: undefined,
    clientId: check('mqtt.clientId', o.clientId ?? `lighting-broadcast-${randomBytes(4).toString('hex')}`, names),
    rate: check('mqtt.rate', o.rate, names),
    stateRate: check('mqtt.stateRate', o.stateRate, names),
    haDiscovery: false,
    reconnectMinMs,
    reconnectMaxMs: check('mqtt.reconnectMaxMs',
      o.reconnectMaxMs ?? Math.max(SETTINGS['mqtt.reconnectMaxMs'].default, reconnectMinMs), names),
    connectTimeoutMs: check('mqtt.connectTimeoutMs', o.connectTimeoutMs, names),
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
// `names`: 'field' (errors name createBridge's fields) or 'flag' (the
// command line's flags).
function normalise(options, { names = 'field' } = {}) {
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
  const strip = stripConfig(options, names);
  const config = {
    source,
    order,
    sacn: options.sacn === undefined ? null : { ...sacnConfig(options.sacn, names), ...strip },
    artnet: options.artnet === undefined ? null : artnetConfig(options.artnet, strip, names),
    mqtt: options.mqtt === undefined ? null : mqttConfig(options.mqtt, names),
    http: options.http === undefined ? null : httpConfig(options.http, names),
    blackoutOnExit: options.blackoutOnExit === true,
  };
  if (config.sacn) checkUniverses('sacn.universe', config.sacn.universe, config.sacn.address, strip.pixels, SETTINGS['sacn.universe'].max, names);
  if (!config.sacn && !config.artnet && !config.mqtt && !config.http) {
    throw new TypeError('createBridge needs at least one of sacn, artnet, mqtt and http');
  }
  return config;
}

module.exports = { DEFAULT_PREFIX, LAST_ADDRESS, SACN_PORT, displayUrl, normalise, parseMqttUrl };
