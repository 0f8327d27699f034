'use strict';
// Preloaded (node -r) into the monitor's process by monitor.test.js: as the
// process exits, writes the simulator's call record to standard error as one
// marked line, so that the test can see what the monitor called.
const fs = require('node:fs');

const sim = require(process.env.MONITOR_TEST_CONTROL);
const NAMES = ['Init', 'UnInit', 'RegisterEventNotification', 'UnRegisterEventNotification'];

process.on('exit', () => {
  const record = { guids: sim.initGuids(), callback: sim.callbackState() };
  for (const name of NAMES) record[name] = sim.callCount(name);
  fs.writeSync(2, `@@record ${JSON.stringify(record)}\n`);
});
