'use strict';
// What the commands' command lines have in common: the error for bad input,
// the value checks, and the walk over the arguments with the options every
// command takes (-h/--help, --app-id, --rgb, --json, --tty, --duration,
// --count). A command's own options and arguments go to its `own` handler.

class UsageError extends Error {}

function nonEmpty(flag, text) {
  if (text === '') throw new UsageError(`${flag} needs a value`);
  return text;
}

function wholeNumber(flag, text, min, max) {
  const value = Number(text);
  if (text === '' || !Number.isInteger(value) || value < min || value > max) {
    throw new UsageError(`${flag} needs a whole number from ${min} to ${max}, not "${text}"`);
  }
  return value;
}

function positiveNumber(flag, text, integer = false) {
  const value = Number(text);
  const ok = text !== '' && Number.isFinite(value) && value > 0 && (!integer || Number.isInteger(value));
  if (!ok) {
    throw new UsageError(`${flag} needs a ${integer ? 'whole number' : 'number'} above 0, not "${text}"`);
  }
  return value;
}

// The options every command starts from; `extra` adds the command's own.
function commonDefaults(extra = {}) {
  return {
    help: false,
    appId: undefined,
    order: 'bgr',
    json: false,
    tty: false,
    durationS: undefined,
    count: undefined,
    ...extra,
  };
}

// Walks `argv` into `options`. `--flag=value` and `--flag value` both
// work; a value never starts with "--". `own(flag, arg, takeValue, noValue)`
// gets every argument that is not a common option, and throws for those it
// does not know. `count(flag, text)` reads --count's value (its range is the
// command's). Returns `options`.
function walkArgs(argv, options, { own, count }) {
  const args = [...argv];
  while (args.length > 0) {
    const arg = args.shift();
    const eq = arg.startsWith('--') ? arg.indexOf('=') : -1;
    const flag = eq > 0 ? arg.slice(0, eq) : arg;
    const takeValue = () => {
      if (eq > 0) return arg.slice(eq + 1);
      if (args.length === 0 || args[0].startsWith('--')) throw new UsageError(`${flag} needs a value`);
      return args.shift();
    };
    const noValue = () => {
      if (eq > 0) throw new UsageError(`${flag} takes no value`);
    };
    switch (flag) {
      case '-h':
      case '--help':
        noValue();
        options.help = true;
        break;
      case '--app-id':
        options.appId = takeValue();
        break;
      case '--rgb':
        noValue();
        options.order = 'rgb';
        break;
      case '--json':
        noValue();
        options.json = true;
        break;
      case '--tty':
        noValue();
        options.tty = true;
        break;
      case '--duration':
        options.durationS = positiveNumber(flag, takeValue());
        break;
      case '--count':
        options.count = count(flag, takeValue());
        break;
      default:
        own(flag, arg, takeValue, noValue);
    }
  }
  if (options.json && options.tty) throw new UsageError('--json and --tty exclude each other');
  return options;
}

module.exports = { UsageError, commonDefaults, nonEmpty, positiveNumber, walkArgs, wholeNumber };
