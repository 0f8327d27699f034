'use strict';
// The scenarios of reentrancy.test.js that run as files.
const { scenarios } = require('../scenario-file');

module.exports = scenarios(module, {
  // A callback that calls `teardown` from inside its first delivery.
  async teardownInsideCallback(addon, sim, report, until, paths, { teardown }) {
    const seen = [];
    let inner;
    addon.RegisterEventNotification((v) => {
      seen.push(v);
      if (seen.length === 1) inner = addon[teardown]();
      seen.push('after');
    });
    sim.fireStatus(2, 1n);
    sim.fireStatus(2, 2n);
    await until(() => inner !== undefined);
    sim.fireStatus(2, 3n);
    await new Promise((r) => setTimeout(r, 50));
    report({ seen, inner, state: sim.callbackState() });
    // No teardown here: the process must end on its own.
  },
});
