'use strict';
// Colour words as lights want them. The library's words are COLORREFs
// (0x00BBGGRR: red in the low byte) unless told they are 0x00RRGGBB; the top
// byte is ignored either way.

const SHIFTS = { bgr: [0, 8, 16], rgb: [16, 8, 0] };

// Writes the [red, green, blue] of `word` into `out` at `offset`.
function writeRgb(word, order, out, offset) {
  const [r, g, b] = SHIFTS[order];
  out[offset] = (word >>> r) & 0xff;
  out[offset + 1] = (word >>> g) & 0xff;
  out[offset + 2] = (word >>> b) & 0xff;
}

// '#rrggbb' of `word`.
function cssOf(word, order) {
  const [r, g, b] = SHIFTS[order];
  const rgb = (((word >>> r) & 0xff) << 16) | (((word >>> g) & 0xff) << 8) | ((word >>> b) & 0xff);
  return `#${rgb.toString(16).padStart(6, '0')}`;
}

module.exports = { SHIFTS, cssOf, writeRgb };
