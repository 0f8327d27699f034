'use strict';
// The bridge's outputs, by the option that turns each on. Adding an output
// is a class here and its options in options.js (ranges and defaults in
// settings.js); the bridge (index.js) treats them all alike.
//
// What every output implements:
//   new Output(config, state, order)
//       `config`: its own options as normalise() completed them; `state`:
//       the bridge's LatestState (read it, never write it); `order`: 'bgr'
//       or 'rgb' for the colour words (colour.js). Made before the events
//       are registered: load what is slow here, but open no socket and
//       start no timer.
//   start() -> undefined or Promise<void>
//       Once, on the turn after createBridge returned: open sockets, look
//       hosts up, start its timers. A promise that rejects (an Error with a
//       code) says it could not start: bridge.ready() rejects and the
//       bridge emits 'error'. Sends at its own pace from `state` (compare
//       its effectVersion / statusVersion with what it sent last); never
//       per event, so that the event path stays a few ns.
//   close({ blackout }) -> Promise<void>
//       Once, after start() settled: stop the timers, send the latest state if not yet sent (and,
//       with `blackout`, all channels at 0), end the stream as its protocol
//       asks, close the sockets. Resolves when done; never rejects.
//   target            (getter) where it sends, for display; nothing secret.
//   stats()           its counts, a plain object of numbers and booleans.
//   'state' event     { state, ... } when its connection or sending changes
//                     ('connecting', 'connected', 'failing', 'sending', ...).
//   static preload()  (optional) loads what is slow to load (MQTT.js takes
//                     about a second under wine), for a caller that wants it
//                     done before it registers for events (preload()).
//   'fatal' event     an Error with a code: a failure after start that
//                     trying again cannot cure (credentials refused). The
//                     bridge passes it on as 'error'.
const { ArtNetOutput } = require('./artnet-output');
const { MqttOutput } = require('./mqtt-output');
const { PageServer } = require('./page-server');
const { SacnOutput } = require('./sacn-output');

const OUTPUTS = [
  ['sacn', SacnOutput],
  ['artnet', ArtNetOutput],
  ['mqtt', MqttOutput],
  ['http', PageServer],
];

// Loads what the outputs turned on in `config` (normalise's result) are slow
// to load, before the library's events can pile up behind it.
function preload(config) {
  for (const [name, Output] of OUTPUTS) if (config[name] && Output.preload) Output.preload();
}

module.exports = { OUTPUTS, preload };
