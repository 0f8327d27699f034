'use strict';
// createBridge's options for the strip (pixels, layout, brightness, gamma),
// Art-Net and the live page, checked and completed with their defaults.
const { LAYOUTS, PIXELS_PER_UNIVERSE, universeCount } = require('./pixels');
const { BRIGHTNESS, GAMMA } = require('./light');
const { ARTNET_PORT, MAX_PORT_ADDRESS } = require('./artnet-packet');

// A strip of at most 64 universes (10,880 pixels).
const MAX_PIXELS = 64 * PIXELS_PER_UNIVERSE;
// As for sACN: room for the five colours in the first universe.
const LAST_ADDRESS = 512 - 15 + 1;
const PAGE_DEFAULT_HOST = '127.0.0.1';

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

// { pixels, layout, reverse, brightness, gamma } from the bridge's options.
function stripConfig(o) {
  const layout = o.layout ?? 'spread';
  if (!LAYOUTS.includes(layout)) throw new TypeError(`layout must be ${LAYOUTS.map((l) => `'${l}'`).join(' or ')}, not ${String(layout)}`);
  if (o.reverse !== undefined && typeof o.reverse !== 'boolean') throw new TypeError('reverse must be true or false');
  return {
    pixels: integer('pixels', o.pixels ?? 5, 1, MAX_PIXELS),
    layout,
    reverse: o.reverse === true,
    brightness: number('brightness', o.brightness ?? BRIGHTNESS.default, BRIGHTNESS.min, BRIGHTNESS.max),
    gamma: number('gamma', o.gamma ?? GAMMA.default, GAMMA.min, GAMMA.max),
  };
}

// A strip from `address` takes this many universes from `universe`; they
// must all exist.
function checkUniverses(name, universe, address, pixels, last) {
  const count = universeCount(pixels, address);
  if (universe + count - 1 > last) {
    throw new RangeError(`${pixels} pixels from ${name} ${universe} take ${count} universes, past the last one (${last})`);
  }
  return count;
}

function artnetConfig(o, strip) {
  if (typeof o === 'number') o = { universe: o };
  if (typeof o !== 'object' || o === null) throw new TypeError('artnet must be a universe or an object such as { universe: 0 }');
  const config = {
    universe: integer('artnet.universe', o.universe, 0, MAX_PORT_ADDRESS),
    address: integer('artnet.address', o.address ?? 1, 1, LAST_ADDRESS),
    host: o.host === undefined ? null : o.host,
    port: integer('artnet.port', o.port ?? ARTNET_PORT, 1, 65535),
    fps: number('artnet.fps', o.fps ?? 40, 1, 1000),
    keepAliveMs: number('artnet.keepAliveMs', o.keepAliveMs ?? 800, 10, 4000),
    ...strip,
  };
  if (config.host !== null && (typeof config.host !== 'string' || config.host === '')) {
    throw new TypeError('artnet.host must be a non-empty string');
  }
  checkUniverses('artnet.universe', config.universe, config.address, strip.pixels, MAX_PORT_ADDRESS);
  return config;
}

// `http`: a port, "[HOST:]PORT", or { host, port, rate, maxViewers }.
function httpConfig(o) {
  if (typeof o === 'number') o = { port: o };
  else if (typeof o === 'string') o = parseHostPort(o);
  if (typeof o !== 'object' || o === null) throw new TypeError('http must be a port, "HOST:PORT" or { host, port }');
  const host = o.host ?? PAGE_DEFAULT_HOST;
  if (typeof host !== 'string' || host === '') throw new TypeError('http.host must be a non-empty string');
  return {
    host: host.replace(/^\[(.*)\]$/, '$1'),
    port: integer('http.port', o.port, 0, 65535),
    rate: number('http.rate', o.rate ?? 25, 1, 100),
    maxViewers: integer('http.maxViewers', o.maxViewers ?? 100, 1, 1000),
  };
}

// "[HOST:]PORT", with [v6]:PORT.
function parseHostPort(text) {
  const match = /^(?:(\[[^\]]+\]|[^:]+):)?(\d+)$/.exec(text);
  if (!match) throw new TypeError(`http needs [HOST:]PORT, not "${text}"`);
  return { ...(match[1] === undefined ? {} : { host: match[1] }), port: Number(match[2]) };
}

module.exports = { MAX_PIXELS, artnetConfig, checkUniverses, httpConfig, parseHostPort, stripConfig };
