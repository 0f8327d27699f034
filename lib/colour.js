'use strict';
// How a colour word of the library reads: the one place its byte order is
// written. The library's words are COLORREFs (0x00BBGGRR: red in the low
// byte) unless the user says they are 0x00RRGGBB; the top byte is ignored
// either way. The monitor, the bridge and their outputs all read words here.

const ORDERS = Object.freeze({
  bgr: Object.freeze({ name: 'COLORREF 0x00BBGGRR', word: '0x00BBGGRR', shifts: Object.freeze([0, 8, 16]) }),
  rgb: Object.freeze({ name: '0x00RRGGBB', word: '0x00RRGGBB', shifts: Object.freeze([16, 8, 0]) }),
});

// [red, green, blue] of a 32-bit word read in `order` ('bgr' or 'rgb').
function channels(word, order) {
  const [r, g, b] = ORDERS[order].shifts;
  return [(word >>> r) & 0xff, (word >>> g) & 0xff, (word >>> b) & 0xff];
}

// Writes the [red, green, blue] of `word` into `out` at `offset`, without
// an array in between (a frame of lights is filled this way).
function writeRgb(word, order, out, offset) {
  const [r, g, b] = ORDERS[order].shifts;
  out[offset] = (word >>> r) & 0xff;
  out[offset + 1] = (word >>> g) & 0xff;
  out[offset + 2] = (word >>> b) & 0xff;
}

// '#rrggbb' of [red, green, blue].
function cssColour([r, g, b]) {
  return `#${((r << 16) | (g << 8) | b).toString(16).padStart(6, '0')}`;
}

// '#rrggbb' of `word` read in `order`.
function cssOf(word, order) {
  const [r, g, b] = ORDERS[order].shifts;
  const rgb = (((word >>> r) & 0xff) << 16) | (((word >>> g) & 0xff) << 8) | ((word >>> b) & 0xff);
  return `#${rgb.toString(16).padStart(6, '0')}`;
}

// The word as eight upper-case hex digits.
function hexWord(word) {
  return (word >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

module.exports = { ORDERS, channels, cssColour, cssOf, hexWord, writeRgb };
