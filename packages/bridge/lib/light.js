'use strict';
// Brightness and gamma for outputs that drive lights, applied to each
// channel after the colour conversion: out = round(255 * (v/255)^gamma *
// brightness/100). MQTT and the page keep the true colours: they report.

const { SETTINGS } = require('./settings');

const { min: bMin, max: bMax, default: bDefault } = SETTINGS.brightness;
const { min: gMin, max: gMax, default: gDefault } = SETTINGS.gamma;
const BRIGHTNESS = { min: bMin, max: bMax, default: bDefault };
const GAMMA = { min: gMin, max: gMax, default: gDefault };

// The 256-entry table, or null when it would change nothing.
function lightTable(brightness = BRIGHTNESS.default, gamma = GAMMA.default) {
  if (brightness === 100 && gamma === 1) return null;
  const table = new Uint8Array(256);
  const scale = brightness / 100;
  for (let v = 0; v < 256; ++v) table[v] = Math.round(255 * Math.pow(v / 255, gamma) * scale);
  return table;
}

// Maps `bytes` through `table` in place (nothing when table is null).
function applyLight(table, bytes) {
  if (table === null) return;
  for (let i = 0; i < bytes.length; ++i) bytes[i] = table[bytes[i]];
}

module.exports = { BRIGHTNESS, GAMMA, applyLight, lightTable };
