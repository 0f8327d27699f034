'use strict';
// Words for a result the addon made itself (998, 1168) or a refusal, from
// what the addon says of the library's load: { state, name, path, reason },
// where `name` is what was looked up (the base name, or the path set) and
// `path` the file loaded.
const RESULT_LIBRARY_UNAVAILABLE = 998;
const RESULT_SYMBOL_MISSING = 1168;

// The file loaded, else what was looked up.
function target(status) {
  return status.path || status.name;
}

// "the vendor library X could not be loaded: <the system's reason>".
function describeUnavailable(status) {
  if (!status || status.state !== 'unavailable') return 'the vendor library could not be loaded';
  const reason = status.reason ? status.reason : 'the system gave no reason';
  return `the vendor library ${target(status)} could not be loaded: ${reason}`;
}

// Why `fn` returned `result`, in one phrase.
function describeFailure(fn, result, status) {
  if (result === RESULT_LIBRARY_UNAVAILABLE) return describeUnavailable(status);
  if (result === RESULT_SYMBOL_MISSING) {
    const where = status && status.state === 'loaded' ? ` ${target(status)}` : '';
    return `the library${where} has no function ${fn}`;
  }
  return `the library refused it (its own result ${result})`;
}

module.exports = { describeFailure, describeUnavailable, RESULT_LIBRARY_UNAVAILABLE, RESULT_SYMBOL_MISSING };
