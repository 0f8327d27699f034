'use strict';
// Files of scenarios that spawn themselves. A scenario file ends with
//
//   module.exports = scenarios(module, { name(addon, sim, report, until, paths, values) {...}, ... });
//
// Required by a test, it gives one handle per scenario for runScenario (with
// `values`: JSON the scenario receives). Run as a child, by runScenario, as
//
//   node FILE NAME VALUES_JSON SETUP_JSON
//
// it loads the addon and the simulator control as the setup says and runs the
// scenario named: real code in a real file, no source text handed over.
const { isMainThread } = require('node:worker_threads');

const RESULT_MARK = '@@result ';

// Waits until `check()` holds, polling; throws after `ms`.
async function until(check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 5));
  }
}

function report(value) {
  process.stderr.write(`${RESULT_MARK}${JSON.stringify(value)}\n`);
}

function runChild(table) {
  const [name, valuesJson, setupJson] = process.argv.slice(2);
  const setup = JSON.parse(setupJson);
  process.on('unhandledRejection', (e) => {
    report({ unhandled: String((e && e.stack) || e) });
    process.exitCode = 70;
  });
  const scenario = table[name];
  if (typeof scenario !== 'function') {
    report({ error: `no scenario '${name}' in ${process.argv[1]}` });
    process.exitCode = 71;
    return;
  }
  const addon = setup.loadAddon ? require(setup.paths.addon) : null;
  const sim = setup.loadControl ? require(setup.paths.control) : null;
  Promise.resolve()
    .then(() => scenario(addon, sim, report, until, setup.paths, JSON.parse(valuesJson)))
    .catch((e) => {
      report({ error: String((e && e.stack) || e) });
      process.exitCode = 71;
    });
}

// The handles of a scenario file's scenarios; run as a child, the file runs
// the one it is asked for (started as a worker, it is a worker's to run).
function scenarios(fileModule, table) {
  if (require.main === fileModule && isMainThread) runChild(table);
  return Object.fromEntries(Object.keys(table).map((name) => [name, { file: fileModule.filename, name }]));
}

module.exports = { RESULT_MARK, scenarios, until };
