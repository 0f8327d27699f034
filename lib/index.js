'use strict';
// The package's entry (CommonJS). Three of the four functions are the native
// ones themselves; Init adds the optional application id. The exports are
// assigned one by one so that Node.js's ES module loader sees their names
// (import { Init } from 'lighting-broadcast').
const { on, once } = require('node:events');
const binding = require('./binding');
const { BroadcastEvents } = require('./events');

const { addon, info } = binding.load();

// The addon's extras, beside its four functions (a non-enumerable property).
const { extensions } = addon;

// Init() passes the application id the addon was built with; Init(id) the
// GUID string given. Anything else throws a TypeError with a code.
exports.Init = function Init(applicationId) {
  return applicationId === undefined ? addon.Init() : extensions.init(applicationId);
};
exports.UnInit = addon.UnInit;
exports.RegisterEventNotification = addon.RegisterEventNotification;
exports.UnRegisterEventNotification = addon.UnRegisterEventNotification;

// Results the addon makes itself rather than the library.
exports.RESULT_LIBRARY_UNAVAILABLE = 998;
exports.RESULT_SYMBOL_MISSING = 1168;

// The library's load state, without loading it: { state, name, path, reason }.
exports.libraryStatus = function libraryStatus() {
  return extensions.libraryStatus();
};

// Names the library's file by absolute path, before the first call that
// loads it (LIGHTING_BROADCAST_LIBRARY does the same from the environment).
exports.setLibraryPath = function setLibraryPath(absolutePath) {
  extensions.setLibraryPath(absolutePath);
};

// Events of the library dropped in this thread's environment because memory
// ran out (a process warning, code LIGHTING_BROADCAST_DROPPED, tells of the first).
exports.droppedEvents = () => extensions.droppedEvents();

// Which binary was loaded and the library base name it was built to look for.
exports.addonInfo = Object.freeze({ ...info });

// The library's events as an EventEmitter: 'status' and 'effect'.
exports.events = new BroadcastEvents(addon);

// Node.js's own events.on and events.once, here so that TypeScript types a
// `for await (const [effect, colours] of on(events, 'effect'))` loop.
exports.on = on;
exports.once = once;
