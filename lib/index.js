'use strict';
// The package's entry (CommonJS). The four functions are the native ones
// themselves; the exports are assigned one by one so that Node.js's ES module
// loader sees their names (import { Init } from 'lighting-broadcast').
const { on, once } = require('node:events');
const binding = require('./binding');
const { BroadcastEvents } = require('./events');

const { addon, info } = binding.load();

exports.Init = addon.Init;
exports.UnInit = addon.UnInit;
exports.RegisterEventNotification = addon.RegisterEventNotification;
exports.UnRegisterEventNotification = addon.UnRegisterEventNotification;

// Results the addon makes itself rather than the library.
exports.RESULT_LIBRARY_UNAVAILABLE = 998;
exports.RESULT_SYMBOL_MISSING = 1168;

// Which binary was loaded and the library base name it was built to look for.
exports.addonInfo = Object.freeze({ ...info });

// The library's events as an EventEmitter: 'status' and 'effect'.
exports.events = new BroadcastEvents(addon);

// Node.js's own events.on and events.once, here so that TypeScript types a
// `for await (const [effect, colours] of on(events, 'effect'))` loop.
exports.on = on;
exports.once = once;
