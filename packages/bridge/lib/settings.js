'use strict';
// Every bridge setting that has a range or a default, in one table: the
// API's checks (options.js) and the command's flags (bin/options.js) both
// read it. The key names the setting in createBridge's options, `flag` on
// the command line (null: no flag for it yet, and errors name the field);
// an error names whichever the user typed.

const SETTINGS = {
  'sacn.universe': { flag: '--sacn universe', kind: 'integer', min: 1, max: 63999 },
  // The highest start address that leaves room for the fifteen slots.
  'sacn.address': { flag: '--sacn address', kind: 'integer', min: 1, max: 512 - 15 + 1, default: 1 },
  'sacn.port': { flag: '--sacn-port', kind: 'integer', min: 1, max: 65535, default: 5568 },
  'sacn.priority': { flag: '--sacn-priority', kind: 'integer', min: 0, max: 200, default: 100 },
  'sacn.fps': { flag: '--fps', kind: 'number', min: 1, max: 1000, default: 40 },
  'sacn.keepAliveMs': { flag: null, kind: 'number', min: 10, max: 2000, default: 800 },
  // E1.31 gives the name 64 bytes with its terminator.
  'sacn.sourceName': { flag: '--sacn-name', kind: 'text', maxBytes: 63, default: 'lighting-broadcast' },
  'sacn.unicast': { flag: '--sacn-unicast', kind: 'text' },
  // The strip (sACN and Art-Net): at most 64 universes of 170 pixels.
  'pixels': { flag: '--pixels', kind: 'integer', min: 1, max: 64 * 170, default: 5 },
  'brightness': { flag: '--brightness', kind: 'number', min: 0, max: 100, default: 100 },
  'gamma': { flag: '--gamma', kind: 'number', min: 1, max: 3, default: 1 },
  // Art-Net: a 15-bit Port-Address.
  'artnet.universe': { flag: '--artnet universe', kind: 'integer', min: 0, max: 0x7fff },
  'artnet.address': { flag: '--artnet address', kind: 'integer', min: 1, max: 512 - 15 + 1, default: 1 },
  'artnet.port': { flag: '--artnet-port', kind: 'integer', min: 1, max: 65535, default: 6454 },
  'artnet.fps': { flag: null, kind: 'number', min: 1, max: 1000, default: 40 },
  'artnet.keepAliveMs': { flag: null, kind: 'number', min: 10, max: 4000, default: 800 },
  // The live page.
  'http.port': { flag: '--http port', kind: 'integer', min: 0, max: 65535 },
  // Ten pushes a second: each is one write per viewer (with 100 viewers the
  // page's whole cost); the page eases between them (page.css).
  'http.rate': { flag: null, kind: 'number', min: 1, max: 100, default: 10 },
  'http.maxViewers': { flag: null, kind: 'integer', min: 1, max: 1000, default: 100 },
  'mqtt.url': { flag: '--mqtt', kind: 'text' },
  'mqtt.clientId': { flag: '--mqtt-client-id', kind: 'text' },
  'mqtt.rate': { flag: '--mqtt-rate', kind: 'number', min: 0.1, max: 1000, default: 10 },
  // The retained topics (state, status) are what Home Assistant's recorder
  // keeps: on change, and by default at most twice a second.
  'mqtt.stateRate': { flag: '--mqtt-state-rate', kind: 'number', min: 0.1, max: 1000, default: 2 },
  'mqtt.reconnectMinMs': { flag: null, kind: 'number', min: 10, max: 3600000, default: 1000 },
  'mqtt.reconnectMaxMs': { flag: null, kind: 'number', min: 10, max: 3600000, default: 30000 },
  'mqtt.connectTimeoutMs': { flag: null, kind: 'number', min: 100, max: 600000, default: 10000 },
};

// How a setting is named to this caller: `names` is 'field' (the API) or
// 'flag' (the command line).
function nameOf(field, names) {
  const setting = SETTINGS[field];
  return names === 'flag' && setting && setting.flag ? setting.flag : field;
}

// A TypeError or RangeError naming the setting; `field` is kept on it.
function settingError(Kind, field, names, text) {
  const error = new Kind(`${nameOf(field, names)} ${text}`);
  error.field = field;
  return error;
}

// `value` checked against the table (undefined: the default, if any).
function check(field, value, names = 'field') {
  const setting = SETTINGS[field];
  if (value === undefined && setting.default !== undefined) return setting.default;
  switch (setting.kind) {
    case 'integer':
      if (!Number.isInteger(value) || value < setting.min || value > setting.max) {
        throw settingError(RangeError, field, names,
          `must be a whole number from ${setting.min} to ${setting.max}, not ${String(value)}`);
      }
      return value;
    case 'number':
      if (typeof value !== 'number' || !Number.isFinite(value) || value < setting.min || value > setting.max) {
        throw settingError(RangeError, field, names, `must be a number from ${setting.min} to ${setting.max}, not ${String(value)}`);
      }
      return value;
    default:
      if (typeof value !== 'string' || value === '') throw settingError(TypeError, field, names, 'must be a non-empty string');
      if (setting.maxBytes !== undefined && Buffer.byteLength(value) > setting.maxBytes) {
        throw settingError(RangeError, field, names,
          `must fit in ${setting.maxBytes} bytes of UTF-8, not ${Buffer.byteLength(value)}`);
      }
      return value;
  }
}

// A command-line value as a number for `field` ('' and text that is not a
// number are refused here; the range is check()'s).
function numberFromText(field, text) {
  const value = text.trim() === '' ? NaN : Number(text);
  if (Number.isNaN(value)) throw settingError(RangeError, field, 'flag', `needs a number, not "${text}"`);
  return value;
}

module.exports = { SETTINGS, check, nameOf, numberFromText, settingError };
