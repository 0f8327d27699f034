'use strict';
// Loading the library: absent, lacking one function, or present; the lines
// written, and that each is written once per process.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runScenario, expectClean, config, isWindows, libraryDir } = require('./harness');

const ABSENT_LINES =
  `Unable to load library: ${config.libraryName}\nErr: LoadLibraryExW failed\n`;

test('without the library every function returns 998 and the message is written once', async () => {
  const run = await runScenario((addon, sim, report) => {
    const results = [];
    for (let round = 0; round < 3; round++) {
      results.push(addon.Init(), addon.RegisterEventNotification(() => {}), addon.UnInit(),
        addon.UnRegisterEventNotification());
    }
    report(results);
  }, { library: 'absent' });
  expectClean(assert, run);
  assert.deepStrictEqual(run.results[0], new Array(12).fill(998));
  assert.strictEqual(run.stdout, ABSENT_LINES);
});

const MISSING = ['Init', 'UnInit', 'RegisterEventNotification', 'UnRegisterEventNotification'];

for (const missing of MISSING) {
  test(`a library without ${missing}: 1168 for it alone, one line`, async () => {
    const run = await runScenario((addon, sim, report) => {
      const call = {
        Init: () => addon.Init(),
        UnInit: () => addon.UnInit(),
        RegisterEventNotification: () => addon.RegisterEventNotification(() => {}),
        UnRegisterEventNotification: () => addon.UnRegisterEventNotification(),
      };
      const results = {};
      for (let round = 0; round < 3; round++) {
        for (const [name, fn] of Object.entries(call)) (results[name] ||= []).push(fn());
      }
      addon.UnRegisterEventNotification();
      report(results);
    }, { library: `no-${missing}` });
    expectClean(assert, run);
    for (const name of MISSING) {
      assert.deepStrictEqual(run.results[0][name], new Array(3).fill(name === missing ? 1168 : 0), name);
    }
    assert.strictEqual(run.stdout, `Could not find symbol '${missing}', GetProcAddress failed\n`);
  });
}

test('the library is loaded on first need, not at registration', async () => {
  const run = await runScenario((addon, sim, report) => {
    report(typeof addon.Init);
  }, { library: 'absent', loadControl: false });
  expectClean(assert, run);
  // Loading the module alone writes nothing: no load was tried.
  assert.strictEqual(run.stdout, '');
});

// The stand-in is looked for the dlopen way (LD_LIBRARY_PATH, run paths,
// system directories), never in the current directory. On Windows the
// planted-DLL check covers the same ground.
test('a stand-in in the current directory alone is not loaded', { skip: isWindows }, async () => {
  const file = config.libraryFile;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'broadcast-cwd-'));
  try {
    fs.copyFileSync(path.join(libraryDir('full'), file), path.join(dir, file));
    const run = await runScenario((addon, sim, report) => {
      report(addon.Init());
    }, { library: 'absent', cwd: dir });
    expectClean(assert, run);
    assert.deepStrictEqual(run.results, [998]);
    assert.strictEqual(run.stdout, ABSENT_LINES);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
