'use strict';
// A callback that throws: the exception is the host's to handle, and the
// relay goes on delivering.
const test = require('node:test');
const assert = require('node:assert');
const { runScenario, expectClean } = require('./harness');
const { scenario } = require('./scenario-helpers');

const THROWING = async (addon, sim, report, until) => {
  let calls = 0;
  const caught = [];
  process.on('uncaughtException', (e) => caught.push(e.message));
  addon.RegisterEventNotification((v) => {
    calls++;
    throw new Error(`boom ${v}`);
  });
  for (let i = 1; i <= 5; i++) sim.fireStatus(2, BigInt(i));
  await until(() => calls === 5);
  await new Promise((r) => setTimeout(r, 50));
  addon.UnRegisterEventNotification();
  report({ calls, caught });
};

test('a throwing callback still receives every later event (default policy)', async () => {
  const run = await runScenario(scenario(THROWING));
  expectClean(assert, run);
  assert.strictEqual(run.results[0].calls, 5);
  // Node.js reports what it does with the exception itself: a warning for
  // modules below Node-API 10, or 'uncaughtException'.
  const reported = run.results[0].caught.length === 5 || /DEP0168|boom/.test(run.stderr);
  assert.ok(reported, `the host reported nothing:\n${run.stderr}`);
});

test('with the uncaught-exceptions policy forced, each throw reaches uncaughtException', async () => {
  const run = await runScenario(scenario(THROWING), {
    execArgv: ['--force-node-api-uncaught-exceptions-policy=true'],
  });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], {
    calls: 5, caught: ['boom 1', 'boom 2', 'boom 3', 'boom 4', 'boom 5'],
  });
});
