'use strict';
// Run as a script of its own by policies.test.js: a callback that throws
// (registered raw, or as a listener of the package's emitter), two events
// fired at once and a third 100 ms later. Writes what happened to standard
// error, one marked line each, so that the test can see where the host
// stopped. With "handler" it listens for 'uncaughtException' first.
//   <host> throwing-callback.cjs raw|events ADDON CONTROL LIB [handler]
const fs = require('node:fs');

const [kind, addonPath, controlPath, libPath, mode] = process.argv.slice(2);
const sim = require(controlPath);
const say = (line) => fs.writeSync(2, `@@ ${line}\n`);

if (mode === 'handler') process.on('uncaughtException', (e) => say(`caught ${e.message}`));
process.on('exit', (code) => say(`exit ${code}`));
const throwing = (v) => {
  say(`call ${v}`);
  throw new Error(`boom ${v}`);
};
let stop;
if (kind === 'events') {
  process.env.LIGHTING_BROADCAST_ADDON = addonPath;
  const { events } = require(libPath);
  events.on('status', throwing);
  stop = () => events.removeAllListeners();
} else {
  const addon = require(addonPath);
  addon.RegisterEventNotification(throwing);
  stop = () => addon.UnRegisterEventNotification();
}
sim.fireStatus(2, 1n);
sim.fireStatus(2, 2n);
setTimeout(() => sim.fireStatus(2, 3n), 100);
setTimeout(() => {
  stop();
  say('done');
}, 300);
