'use strict';
// createBridge's options for the strip (pixels, layout, brightness, gamma),
// Art-Net and the live page, checked and completed with their defaults.
// The ranges and defaults are settings.js's, as for every bridge option.
const { LAYOUTS, universeCount } = require('./pixels');
const { SETTINGS, check, nameOf } = require('./settings');

// A strip of at most 64 universes (10,880 pixels).
const MAX_PIXELS = SETTINGS.pixels.max;
const MAX_PORT_ADDRESS = SETTINGS['artnet.universe'].max;
const PAGE_DEFAULT_HOST = '127.0.0.1';

// { pixels, layout, reverse, brightness, gamma } from the bridge's options.
function stripConfig(o, names) {
  const layout = o.layout ?? 'spread';
  if (!LAYOUTS.includes(layout)) throw new TypeError(`layout must be ${LAYOUTS.map((l) => `'${l}'`).join(' or ')}, not ${String(layout)}`);
  if (o.reverse !== undefined && typeof o.reverse !== 'boolean') throw new TypeError('reverse must be true or false');
  return {
    pixels: check('pixels', o.pixels, names),
    layout,
    reverse: o.reverse === true,
    brightness: check('brightness', o.brightness, names),
    gamma: check('gamma', o.gamma, names),
  };
}

// A strip from `address` takes this many universes from `universe` (the
// setting `field`); they must all exist.
function checkUniverses(field, universe, address, pixels, last, names) {
  const count = universeCount(pixels, address);
  if (universe + count - 1 > last) {
    throw new RangeError(`${pixels} pixels from ${nameOf(field, names)} ${universe} take ${count} universes, ` +
      `past the last one (${last})`);
  }
  return count;
}

function artnetConfig(o, strip, names) {
  if (typeof o === 'number') o = { universe: o };
  if (typeof o !== 'object' || o === null) throw new TypeError('artnet must be a universe or an object such as { universe: 0 }');
  const config = {
    universe: check('artnet.universe', o.universe, names),
    address: check('artnet.address', o.address, names),
    host: o.host === undefined ? null : o.host,
    port: check('artnet.port', o.port, names),
    fps: check('artnet.fps', o.fps, names),
    keepAliveMs: check('artnet.keepAliveMs', o.keepAliveMs, names),
    ...strip,
  };
  if (config.host !== null && (typeof config.host !== 'string' || config.host === '')) {
    throw new TypeError('artnet.host must be a non-empty string');
  }
  checkUniverses('artnet.universe', config.universe, config.address, strip.pixels, MAX_PORT_ADDRESS, names);
  return config;
}

// `http`: a port, "[HOST:]PORT", or { host, port, rate, maxViewers }.
function httpConfig(o, names) {
  if (typeof o === 'number') o = { port: o };
  else if (typeof o === 'string') o = parseHostPort(o);
  if (typeof o !== 'object' || o === null) throw new TypeError('http must be a port, "HOST:PORT" or { host, port }');
  const host = o.host ?? PAGE_DEFAULT_HOST;
  if (typeof host !== 'string' || host === '') throw new TypeError('http.host must be a non-empty string');
  return {
    host: host.replace(/^\[(.*)\]$/, '$1'),
    port: check('http.port', o.port, names),
    rate: check('http.rate', o.rate, names),
    maxViewers: check('http.maxViewers', o.maxViewers, names),
  };
}

// "[HOST:]PORT", with [v6]:PORT.
function parseHostPort(text) {
  const match = /^(?:(\[[^\]]+\]|[^:]+):)?(\d+)$/.exec(text);
  if (!match) throw new TypeError(`http needs [HOST:]PORT, not "${text}"`);
  return { ...(match[1] === undefined ? {} : { host: match[1] }), port: Number(match[2]) };
}

module.exports = { MAX_PIXELS, artnetConfig, checkUniverses, httpConfig, parseHostPort, stripConfig };
