'use strict';
// The commands' command lines: the value readers, the options every command
// takes (one table, help text included), and the walk over the arguments.
// Node.js's util.parseArgs splits the arguments; what it leaves to its
// caller is done here from its tokens: a value that is another option
// ("--mqtt --json") is refused rather than taken, a switch given a value is
// refused, and every message names the flag as the user typed it.
const util = require('node:util');

class UsageError extends Error {}

// The commands' words: never taken as an optional value ("--simulate monitor").
const RESERVED_WORDS = ['monitor', 'record', 'bridge', 'help'];

// Readers of an option's text: (text, flag) => value, or a UsageError.
function nonEmpty(text, flag) {
  if (text === '') throw new UsageError(`${flag} needs a value`);
  return text;
}

function wholeNumber(min, max) {
  return (text, flag) => {
    const value = Number(text);
    if (text === '' || !Number.isInteger(value) || value < min || value > max) {
      throw new UsageError(`${flag} needs a whole number from ${min} to ${max}, not "${text}"`);
    }
    return value;
  };
}

function numberFrom(min, max) {
  return (text, flag) => {
    const value = Number(text);
    if (text === '' || !Number.isFinite(value) || value < min || value > max) {
      throw new UsageError(`${flag} needs a number from ${min} to ${max}, not "${text}"`);
    }
    return value;
  };
}

function positiveNumber(text, flag) {
  const value = Number(text);
  if (text === '' || !Number.isFinite(value) || value <= 0) {
    throw new UsageError(`${flag} needs a number above 0, not "${text}"`);
  }
  return value;
}

function positiveWhole(text, flag) {
  const value = Number(text);
  if (text === '' || !Number.isInteger(value) || value <= 0) {
    throw new UsageError(`${flag} needs a whole number above 0, not "${text}"`);
  }
  if (value > Number.MAX_SAFE_INTEGER) {
    throw new UsageError(`${flag} needs a whole number from 1 to ${Number.MAX_SAFE_INTEGER}, not "${text}"`);
  }
  return value;
}

// An option: `name` without the dashes, `key` in the parsed options,
// `value` the placeholder shown in the help (a switch has none), `read`
// the reader of its text (default: as given), `set` what a switch stores
// (default true), `help` its lines in the help.
//
// The options every command takes, in the order the help lists them.
const SHARED_OPTIONS = Object.freeze([
  {
    name: 'app-id',
    key: 'appId',
    value: '<GUID>',
    read: nonEmpty,
    help: ['pass this application id to Init',
      '(xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, braces allowed);',
      'default: the id the addon was built with'],
  },
  {
    name: 'library',
    key: 'library',
    value: '<path>',
    read: nonEmpty,
    help: ['load the vendor library from this file instead of',
      'searching for it (a relative path is taken from the',
      'current directory)'],
  },
  { name: 'rgb', key: 'order', set: 'rgb', help: ['read colour words as 0x00RRGGBB', '(default: COLORREF 0x00BBGGRR)'] },
  { name: 'json', key: 'json', help: ['one JSON object a line (the default when standard', 'output is not a terminal)'] },
  { name: 'tty', key: 'tty', help: ['the terminal view even when standard output is not a', 'terminal'] },
  {
    name: 'output',
    key: 'output',
    value: '<file>',
    read: nonEmpty,
    help: ['write the JSON lines to this file (made anew) instead',
      'of standard output, which then carries only the',
      "addon's own lines (and the terminal view, when it is a",
      'terminal or with --tty)'],
  },
  { name: 'duration', key: 'durationS', value: '<s>', read: positiveNumber, help: ['stop after this many seconds'] },
  { name: 'count', key: 'count', value: '<n>', read: positiveWhole, help: ['stop after this many events'] },
  {
    name: 'simulate',
    key: 'simulate',
    value: '[<file>]',
    optionalValue: true,
    help: ["the package's simulator instead of the vendor library:",
      'its built-in show (a colour wave), or the show file',
      'given (a recording), with its timing; the run stops',
      'when the file has played'],
  },
  { name: 'speed', key: 'speed', value: '<x>', read: numberFrom(0.001, 100000), help: ['play the simulated show this many times as fast'] },
  { name: 'loop', key: 'loop', help: ['play the show file again from its start at its end'] },
  { name: 'help', short: 'h', key: 'help', help: ['show this help'] },
]);

// What the shared options are when not given.
function sharedDefaults() {
  return {
    help: false,
    appId: undefined,
    library: undefined,
    order: 'bgr',
    json: false,
    tty: false,
    output: undefined,
    durationS: undefined,
    count: undefined,
    simulate: undefined,
    speed: undefined,
    loop: false,
  };
}

function flagOf(option) {
  return `--${option.name}`;
}

// The help's lines for `options`: the flag and its placeholder, then the
// text from column 22 (on a line of its own below a long flag).
function optionLines(options) {
  const lines = [];
  for (const option of options) {
    let label = flagOf(option) + (option.value ? ` ${option.value}` : '');
    if (option.short) label = `-${option.short}, ${label}`;
    const [first, ...rest] = option.help;
    if (label.length < 20) {
      lines.push(`  ${label.padEnd(20)}${first}`);
    } else {
      lines.push(`  ${label}`, `${' '.repeat(22)}${first}`);
    }
    for (const line of rest) lines.push(`${' '.repeat(22)}${line}`);
  }
  return lines.join('\n');
}

// Walks `argv` with the `options` table (the shared ones and the
// command's own) into `values`, which starts with every default.
// `positional(text, values)` gets each argument that is not an option and
// throws for those it does not take; `unknown(flag)` may throw a better
// message than "unknown option" for a flag it knows of. Returns `values`.
// `reserved`: words that an option's optional value never takes (the
// commands' words).
function parseCommandLine(argv, { options, values, positional, unknown, reserved = RESERVED_WORDS }) {
  if (typeof util.parseArgs !== 'function') {
    throw new UsageError(`this command needs Node.js 18.11 or later (util.parseArgs), not ${process.version}`);
  }
  const byName = new Map(options.map((option) => [option.name, option]));
  const config = {};
  for (const option of options) {
    config[option.name] = { type: option.value && !option.optionalValue ? 'string' : 'boolean', ...(option.short ? { short: option.short } : {}) };
  }
  const { tokens } = util.parseArgs({ args: argv, options: config, strict: false, allowPositionals: true, tokens: true });
  if (!Array.isArray(tokens)) {
    throw new UsageError(`this command needs Node.js 18.11 or later (util.parseArgs tokens), not ${process.version}`);
  }
  for (let i = 0; i < tokens.length; ++i) {
    const token = tokens[i];
    if (token.kind === 'positional') {
      if (!positional) throw new UsageError(`unexpected argument "${token.value}"`);
      positional(token.value, values);
      continue;
    }
    if (token.kind === 'option-terminator') throw new UsageError('unknown option --');
    const flag = token.rawName;
    const option = byName.get(token.name);
    // A long option's flag is its name; "-x" is only the short form declared.
    const known = option && (flag === flagOf(option) || (option.short && flag === `-${option.short}`));
    if (!known) {
      if (unknown) unknown(flag);
      throw new UsageError(`unknown option ${flag}`);
    }
    if (option.optionalValue) {
      // "--simulate", "--simulate=FILE", or "--simulate FILE": the argument
      // right after it, unless that is an option or a command's word.
      const next = tokens[i + 1];
      if (token.value !== undefined) {
        values[option.key] = nonEmpty(token.value, flag);
      } else if (next && next.kind === 'positional' && next.index === token.index + 1 && !reserved.includes(next.value)) {
        values[option.key] = next.value;
        ++i;
      } else {
        values[option.key] = true;
      }
    } else if (option.value) {
      if (token.value === undefined) throw new UsageError(`${flag} needs a value`);
      if (!token.inlineValue && token.value.startsWith('-') && token.value !== '-') {
        // Taken by parseArgs from the next argument, which is an option.
        throw new UsageError(`${flag} needs a value, not the option "${token.value}" ` +
          `(a value that starts with "-" goes as ${flag}=VALUE)`);
      }
      values[option.key] = option.read ? option.read(token.value, flag) : token.value;
    } else {
      if (token.value !== undefined) throw new UsageError(`${flag} takes no value`);
      values[option.key] = option.set === undefined ? true : option.set;
    }
  }
  if (values.json && values.tty) throw new UsageError('--json and --tty exclude each other');
  if (values.simulate !== undefined) {
    if (values.library !== undefined) throw new UsageError('--simulate and --library exclude each other');
  } else {
    if (values.speed !== undefined) throw new UsageError('--speed needs --simulate');
    if (values.loop) throw new UsageError('--loop needs --simulate');
  }
  return values;
}

module.exports = {
  SHARED_OPTIONS,
  UsageError,
  flagOf,
  nonEmpty,
  numberFrom,
  optionLines,
  parseCommandLine,
  positiveNumber,
  positiveWhole,
  sharedDefaults,
  wholeNumber,
};
