'use strict';
// The package's trace: NODE_DEBUG=lighting-broadcast prints what the JavaScript
// layer does (which binary it loads, registrations, ref/unref, 'replaced',
// refusals, errors) as "LIGHTING-BROADCAST <pid>: ..." lines on standard error.
// Off, each call costs one check of a flag.
const { debuglog } = require('node:util');

const debug = debuglog('lighting-broadcast');

module.exports = { debug };
