'use strict';
// What both terminal views draw with: escape sequences, a colour swatch,
// lines cut to the width, durations in words.

const ESC = '\x1b[';

// `width` spaces on a 24-bit background colour, reset after.
function swatch([r, g, b], width) {
  return `\x1b[48;2;${r};${g};${b}m${' '.repeat(width)}\x1b[0m`;
}

// `text` cut to fit `columns` (one column is left free, so that a line
// never wraps).
function fit(text, columns) {
  return text.length < columns ? text : text.slice(0, Math.max(columns - 1, 0));
}

function formatDuration(seconds) {
  if (seconds < 60) return `${seconds.toFixed(1)} s`;
  const m = Math.floor(seconds / 60);
  const s = Math.floor(seconds % 60);
  return m < 60 ? `${m} min ${s} s` : `${Math.floor(m / 60)} h ${m % 60} min`;
}

// The stream's size, with 80 x 24 where it does not say.
function screenSize(stream) {
  return { columns: stream.columns > 0 ? stream.columns : 80, rows: stream.rows > 0 ? stream.rows : 24 };
}

module.exports = { ESC, fit, formatDuration, screenSize, swatch };
