'use strict';
// The scenarios of relay.test.js that run as files.
const { scenarios } = require('../scenario-file');

module.exports = scenarios(module, {
  // Events queued while this thread is busy, then `teardown`.
  async queuedThenTeardown(addon, sim, report, until, paths, { teardown }) {
    const old = [];
    addon.RegisterEventNotification((v) => old.push(v));
    // All of these are queued while this thread is busy; none may run.
    for (let i = 0; i < 100; i++) sim.fireStatus(2, BigInt(i));
    const result = addon[teardown]();
    sim.fireStatus(2, 1000n);
    await new Promise((r) => setTimeout(r, 100));
    report({ old, result, state: sim.callbackState(), calls: sim.callCount(teardown) });
  },

  // A registration, then the `teardown` of the case (or none); the test
  // watches whether the process ends on its own.
  lifetime(addon, sim, report, until, paths, { teardown }) {
    report(addon.RegisterEventNotification(() => {}));
    if (teardown === 'twice') {
      addon.RegisterEventNotification(() => {});
      addon.UnRegisterEventNotification();
    } else if (teardown === 'again') {
      addon.UnRegisterEventNotification();
      addon.RegisterEventNotification(() => {});
    } else if (teardown) {
      report(addon[teardown]());
    }
  },
});
