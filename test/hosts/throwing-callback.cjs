'use strict';
// Run as a script of its own by policies.test.js: registers a callback that
// throws, fires two events at once and a third 100 ms later, and writes what
// happened to standard error, one marked line each, so that the test can see
// where the host stopped. With the argument "handler" it listens for
// 'uncaughtException' first.
//   <host> throwing-callback.cjs ADDON CONTROL [handler]
const fs = require('node:fs');

const [addonPath, controlPath, mode] = process.argv.slice(2);
const addon = require(addonPath);
const sim = require(controlPath);
const say = (line) => fs.writeSync(2, `@@ ${line}\n`);

if (mode === 'handler') process.on('uncaughtException', (e) => say(`caught ${e.message}`));
process.on('exit', (code) => say(`exit ${code}`));
addon.RegisterEventNotification((v) => {
  say(`call ${v}`);
  throw new Error(`boom ${v}`);
});
sim.fireStatus(2, 1n);
sim.fireStatus(2, 2n);
setTimeout(() => sim.fireStatus(2, 3n), 100);
setTimeout(() => {
  addon.UnRegisterEventNotification();
  say('done');
}, 300);
