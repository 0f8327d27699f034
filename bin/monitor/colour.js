'use strict';
// How the monitor reads and shows a colour word. The library's words are
// COLORREFs (0x00BBGGRR) unless the user says they are 0x00RRGGBB; the top
// byte is ignored either way.

const ORDERS = {
  bgr: { name: 'COLORREF 0x00BBGGRR', shifts: [0, 8, 16] },
  rgb: { name: '0x00RRGGBB', shifts: [16, 8, 0] },
};

// [red, green, blue] of a 32-bit word read in `order` ('bgr' or 'rgb').
function channels(word, order) {
  const [r, g, b] = ORDERS[order].shifts;
  return [(word >>> r) & 0xff, (word >>> g) & 0xff, (word >>> b) & 0xff];
}

// The word as eight upper-case hex digits.
function hexWord(word) {
  return (word >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

// '#rrggbb' of [red, green, blue].
function cssColour([r, g, b]) {
  return `#${((r << 16) | (g << 8) | b).toString(16).padStart(6, '0')}`;
}

// `width` spaces on a 24-bit background colour, reset after.
function swatch([r, g, b], width) {
  return `\x1b[48;2;${r};${g};${b}m${' '.repeat(width)}\x1b[0m`;
}

module.exports = { ORDERS, channels, cssColour, hexWord, swatch };
