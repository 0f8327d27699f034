'use strict';
// The show file: what the vendor library reported, one JSON object a line
// (UTF-8, lines ended by LF or CRLF), the same on every platform:
//
//   {"show":1,"recorded":"2027-01-03T01:00:00.000Z","platform":"win32"}   optional, first
//   {"t":0,"thread":0,"status":3}                                        a status event
//   {"t":0,"thread":0,"status":3,"type":7}                               of another type (not 1)
//   {"t":33.334,"thread":1,"effect":[255,65280,16711680,0,4294967295]}  an effect, CL1..CL5
//   {"end":5000}                                                         optional, last
//
// `t` is the event's time in milliseconds from the show's start (never going
// back), `thread` the library thread that reports it (0 to 63, default 0),
// every value an unsigned 32-bit integer. `end` is the show's length (for a
// loop: when it starts again); without it the show ends at its last event.
// A file with any fault is refused whole, with the line named.

const fs = require('node:fs');

const SHOW_VERSION = 1;
const MAX_THREADS = 64;
const MAX_WORD = 0xffffffff;
const EFFECT_TYPE = 1;
const STATUS_TYPE = 2;
const ERROR_CODE = 'ERR_LIGHTING_BROADCAST_SHOW';

const HEADER_FIELDS = new Set(['show', 'recorded', 'platform', 'library']);
const EVENT_FIELDS = new Set(['t', 'thread', 'status', 'type', 'effect']);

class ShowError extends Error {
  constructor(message, { file, line } = {}) {
    const where = file ? `${file}, line ${line}` : `show line ${line}`;
    super(line === undefined ? message : `${where}: ${message}`);
    this.name = 'ShowError';
    this.code = ERROR_CODE;
    this.file = file;
    this.line = line;
  }
}

function isWord(value) {
  return Number.isInteger(value) && value >= 0 && value <= MAX_WORD;
}

function describe(value) {
  return JSON.stringify(value) ?? String(value);
}

function checkFields(record, allowed, fail) {
  for (const key of Object.keys(record)) {
    if (!allowed.has(key)) fail(`unknown field "${key}" (the fields are ${[...allowed].join(', ')})`);
  }
}

function checkTime(value, name, fail) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) {
    fail(`"${name}" must be a time in milliseconds, 0 or more; not ${describe(value)}`);
  }
}

function readEvent(record, fail) {
  checkFields(record, EVENT_FIELDS, fail);
  if (!('t' in record)) fail('an event needs "t", its time in milliseconds');
  checkTime(record.t, 't', fail);
  const thread = record.thread ?? 0;
  if (!Number.isInteger(thread) || thread < 0 || thread >= MAX_THREADS) {
    fail(`"thread" must be an integer from 0 to ${MAX_THREADS - 1}; not ${describe(record.thread)}`);
  }
  const hasStatus = 'status' in record;
  const hasEffect = 'effect' in record;
  if (hasStatus === hasEffect) fail('an event has either "status" or "effect"');
  if (hasEffect) {
    if ('type' in record) fail('"type" belongs to a status event; an effect is type 1');
    const words = record.effect;
    if (!Array.isArray(words) || words.length !== 5) {
      fail(`"effect" must be five colour words (CL1..CL5); not ${describe(words)}`);
    }
    const bad = words.find((word) => !isWord(word));
    if (bad !== undefined) {
      fail(`"effect" words must be integers from 0 to ${MAX_WORD}; not ${describe(bad)}`);
    }
    return { t: record.t, thread, effect: [...words] };
  }
  if (!isWord(record.status)) {
    fail(`"status" must be an integer from 0 to ${MAX_WORD}; not ${describe(record.status)}`);
  }
  const type = record.type ?? STATUS_TYPE;
  if (!isWord(type) || type === EFFECT_TYPE) {
    fail(`"type" must be an integer from 0 to ${MAX_WORD} other than 1 (the effect); not ${describe(record.type)}`);
  }
  const event = { t: record.t, thread, status: record.status };
  if (type !== STATUS_TYPE) event.type = type;
  return event;
}

// The show in `text`; throws a ShowError naming the line of the first fault.
// `file` names the file in the message.
function parseShow(text, { file } = {}) {
  if (typeof text !== 'string') throw new TypeError('parseShow(text): text must be a string');
  const lines = text.split('\n');
  const events = [];
  let info = null;
  let end = null;
  let endLine = 0;
  let last = 0;
  lines.forEach((raw, index) => {
    const line = index + 1;
    const fail = (message) => {
      throw new ShowError(message, { file, line });
    };
    const source = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    if (source.trim() === '') return;
    if (end !== null) fail(`nothing may follow the "end" line (line ${endLine})`);
    let record;
    try {
      record = JSON.parse(source);
    } catch (error) {
      fail(`not JSON (${error.message})`);
    }
    if (record === null || typeof record !== 'object' || Array.isArray(record)) {
      fail('each line must be a JSON object');
    }
    if ('show' in record) {
      if (info !== null || events.length > 0) fail('the "show" line must come first, once');
      checkFields(record, HEADER_FIELDS, fail);
      if (record.show !== SHOW_VERSION) fail(`"show" must be ${SHOW_VERSION}, the format's version; not ${describe(record.show)}`);
      for (const key of ['recorded', 'platform', 'library']) {
        if (key in record && typeof record[key] !== 'string') fail(`"${key}" must be a string`);
      }
      info = { ...record };
      return;
    }
    if ('end' in record) {
      checkFields(record, new Set(['end']), fail);
      checkTime(record.end, 'end', fail);
      if (record.end < last) fail(`"end" (${record.end}) is before the last event (${last})`);
      end = record.end;
      endLine = line;
      return;
    }
    const event = readEvent(record, fail);
    if (event.t < last) fail(`"t" goes back: ${event.t} after ${last}`);
    last = event.t;
    events.push(event);
  });
  return { info: info ?? { show: SHOW_VERSION }, events, end: end ?? last };
}

// The show in a file (read whole, checked whole before anything is played).
function readShow(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    const failure = new ShowError(`cannot read the show ${file}: ${error.message}`);
    failure.cause = error;
    throw failure;
  }
  return parseShow(text, { file });
}

// Milliseconds kept to the microsecond: enough for any timer, and short.
function roundTime(ms) {
  return Math.round(ms * 1000) / 1000;
}

function formatHeader(info = {}) {
  return `${JSON.stringify({ show: SHOW_VERSION, ...info })}\n`;
}

// One event's line. Built by hand: a recording writes one per event.
function formatEvent(event) {
  const head = `{"t":${roundTime(event.t)},"thread":${event.thread ?? 0},`;
  if (event.effect) {
    const [a, b, c, d, e] = event.effect;
    return `${head}"effect":[${a},${b},${c},${d},${e}]}\n`;
  }
  const type = event.type !== undefined && event.type !== STATUS_TYPE ? `,"type":${event.type}` : '';
  return `${head}"status":${event.status}${type}}\n`;
}

function formatEnd(ms) {
  return `{"end":${roundTime(ms)}}\n`;
}

// A whole show as text: parseShow(formatShow(show)) gives it back.
function formatShow({ info, events, end }) {
  const { show, ...rest } = info ?? {};
  return formatHeader(rest) + events.map(formatEvent).join('') + formatEnd(end ?? events.at(-1)?.t ?? 0);
}

module.exports = {
  ShowError,
  SHOW_VERSION,
  MAX_THREADS,
  parseShow,
  readShow,
  formatHeader,
  formatEvent,
  formatEnd,
  formatShow,
  roundTime,
};
