'use strict';
// The monitor command (bin/lighting-broadcast.js) in child processes against
// the simulator's show: its --json output value by value, the terminal view,
// teardown on Ctrl-C, SIGTERM, --count, --duration and a closed output (the
// simulator's call record, written by monitor-record.js as the process
// exits), and the failures: no library, a library without a function, bad
// options. Under wine, signals cannot be sent to node.exe (Windows Node.js
// kills the child for any signal), so there teardown is checked through
// --count, --duration and a closed output, which end the same way.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const {
  buildDir, config, expectClean, guidMemoryHex, isWindows, libraryDir, runScenario, sendSignal,
} = require('./harness');
const { scenario } = require('./scenario-helpers');
const { showEvent, spawnCli, splitRecord } = require('./cli-child');

const root = path.resolve(__dirname, '..', '..');
const FAST_SHOW = 2000;

// Runs the monitor with `args` against a simulator build; `show` is the
// show's rate (null: no show). `whenLines(lines, child)` is called as output
// lines arrive. Resolves with { status, signal, lines, stdout, stderr, record }.
function runMonitor(args, {
  library = 'full', show = FAST_SHOW, whenLines, timeoutMs = 30000, record = library !== 'absent', env = {},
} = {}) {
  return new Promise((resolve, reject) => {
    const child = spawnCli(args, { library, show, env, record });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      if (whenLines) whenLines(stdout.split(/\r?\n/).slice(0, -1), child);
    });
    // A test may close its end of the pipe on purpose.
    child.stdout.on('error', () => {});
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({
        status,
        signal,
        stdout: stdout.replace(/\r\n/g, '\n'),
        lines: stdout.split(/\r?\n/).filter((line) => line !== ''),
        ...splitRecord(stderr),
      });
    });
  });
}

function parseJsonLines(run) {
  return run.lines.map((line) => {
    try {
      return JSON.parse(line);
    } catch {
      assert.fail(`not a JSON line: ${JSON.stringify(line)}\n${run.stderr}`);
    }
  });
}

function assertCleanTeardown(run, reason) {
  assert.strictEqual(run.status, 0, `exit status ${run.status} (${run.signal})\n${run.stderr}`);
  assert.ok(run.record, `no call record\n${run.stderr}`);
  assert.deepStrictEqual(
    [run.record.Init, run.record.RegisterEventNotification, run.record.UnRegisterEventNotification, run.record.UnInit],
    [1, 1, 1, 1],
    'each vendor function called once',
  );
  assert.strictEqual(run.record.callback, 'none');
  if (reason !== undefined) {
    const records = parseJsonLines(run);
    const stop = records[records.length - 1];
    assert.deepStrictEqual(
      { type: stop.type, reason: stop.reason, unregister: stop.unregister, uninit: stop.uninit },
      { type: 'stop', reason, unregister: 0, uninit: 0 },
    );
    const events = records.filter((r) => r.type === 'status' || r.type === 'effect');
    assert.strictEqual(stop.events, events.length);
  }
}

// Checks the event lines against the show, by index from the first.
function assertShowEvents(events, order = 'bgr') {
  events.forEach((event, index) => {
    const expected = showEvent(index);
    assert.strictEqual(event.seq, index);
    assert.strictEqual(event.type, expected.type, `event ${index}`);
    assert.strictEqual(typeof event.ms, 'number');
    if (expected.type === 'status') {
      assert.strictEqual(event.value, expected.value, `event ${index}`);
      return;
    }
    const words = [event.CL1, event.CL2, event.CL3, event.CL4, event.CL5];
    assert.deepStrictEqual(words, expected.words, `event ${index}`);
    assert.deepStrictEqual(event.hex, words.map((w) => w.toString(16).toUpperCase().padStart(8, '0')));
    const css = words.map((w) => {
      const [r, g, b] = order === 'bgr' ? [w & 0xff, (w >> 8) & 0xff, w >> 16] : [w >> 16, (w >> 8) & 0xff, w & 0xff];
      return `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}`;
    });
    assert.deepStrictEqual(event.colours, css, `event ${index}`);
  });
}

test('--json: a start line, the show event by event, a stop line; --count tears down', async () => {
  const run = await runMonitor(['monitor', '--json', '--count', '60']);
  assertCleanTeardown(run, 'count');
  const records = parseJsonLines(run);
  const start = records[0];
  assert.deepStrictEqual(
    { type: start.type, library: start.library, appId: start.appId, init: start.init, register: start.register, colourOrder: start.colourOrder },
    { type: 'start', library: config.libraryName, appId: 'built-in', init: 0, register: 0, colourOrder: '0x00BBGGRR' },
  );
  const events = records.slice(1, -1);
  assert.strictEqual(events.length, 60);
  assertShowEvents(events);
  // The first frame as literals: red, magenta, blue, cyan, green.
  assert.deepStrictEqual(events[1].hex, ['000000FF', '00FF00FF', '00FF0000', '00FFFF00', '0000FF00']);
  assert.deepStrictEqual(events[1].colours, ['#ff0000', '#ff00ff', '#0000ff', '#00ffff', '#00ff00']);
  const stop = records[records.length - 1];
  assert.deepStrictEqual([stop.events, stop.effects, stop.statuses], [60, 57, 3]);
});

test('--rgb reads the words as 0x00RRGGBB; JSON is the default on a pipe', async () => {
  const run = await runMonitor(['monitor', '--rgb', '--count', '30']);
  assertCleanTeardown(run, 'count');
  const records = parseJsonLines(run);
  assert.strictEqual(records[0].colourOrder, '0x00RRGGBB');
  assertShowEvents(records.slice(1, -1), 'rgb');
  assert.deepStrictEqual(records[2].colours, ['#0000ff', '#ff00ff', '#ff0000', '#ffff00', '#00ff00']);
});

test('--app-id reaches the library byte for byte', async () => {
  const guid = '{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}';
  const run = await runMonitor(['monitor', '--json', '--app-id', guid, '--count', '1']);
  assertCleanTeardown(run, 'count');
  assert.deepStrictEqual(run.record.guids, [guidMemoryHex(guid)]);
  assert.strictEqual(parseJsonLines(run)[0].appId, guid);
});

test('--duration stops the monitor on time and tears down', async () => {
  const run = await runMonitor(['monitor', '--json', '--duration', '0.5'], { show: 200 });
  assertCleanTeardown(run, 'duration');
  const events = parseJsonLines(run).slice(1, -1);
  assert.ok(events.length > 0, 'some events arrived');
  assertShowEvents(events);
});

test('a closed output stops the monitor and tears down', async () => {
  let closed = false;
  const run = await runMonitor(['monitor', '--json'], {
    whenLines: (lines, child) => {
      if (!closed && lines.length >= 5) {
        closed = true;
        child.stdout.destroy();
      }
    },
  });
  assert.ok(closed);
  assertCleanTeardown(run);
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  test(`${signal} unregisters and uninitialises, then exits with status 0`, { skip: isWindows && 'no signals to node.exe under wine' }, async () => {
    let sent = false;
    const run = await runMonitor(['monitor', '--json'], {
      show: 500,
      whenLines: (lines, child) => {
        if (!sent && lines.length >= 10) {
          sent = sendSignal(child, signal);
        }
      },
    });
    assert.ok(sent);
    assertCleanTeardown(run, signal);
    assertShowEvents(parseJsonLines(run).slice(1, -1));
  });
}

test('--tty draws the words in hex, 24-bit swatches and the counts, then restores the screen', async () => {
  // Few enough events for all of them to fit in the last frame (24 rows
  // where the size is unknown).
  const run = await runMonitor(['monitor', '--tty', '--count', '12']);
  assertCleanTeardown(run);
  const out = run.stdout;
  assert.ok(out.startsWith('\x1b[?1049h\x1b[?25l'), 'enters the alternate screen');
  assert.match(out, new RegExp(`lighting-broadcast · ${config.libraryName} · Init 0 · Register 0 · COLORREF 0x00BBGGRR\x1b`));
  // Event 1, the first frame: its words and swatches red, magenta, blue, cyan, green.
  const swatches = [[255, 0, 0], [255, 0, 255], [0, 0, 255], [0, 255, 255], [0, 255, 0]]
    .map(([r, g, b]) => `\x1b[48;2;${r};${g};${b}m   \x1b[0m `)
    .join('');
  assert.ok(out.includes(`       1  000000FF 00FF00FF 00FF0000 00FFFF00 0000FF00  ${swatches}`), 'row of event 1');
  assert.ok(out.includes('       0  status 0 (0x00000000)'), 'row of event 0');
  assert.match(out, /12 events · 11 effects · 1 status · /);
  assert.ok(
    out.endsWith('\x1b[?25h\x1b[?1049lStopped (count) after ' + out.split('Stopped (count) after ')[1]),
    'leaves the alternate screen before the summary',
  );
  assert.match(out, /12 events \(11 effects, 1 status\); UnRegisterEventNotification 0, UnInit 0\n$/);
});

test('without the library: where it was looked for, exit status 2', async () => {
  const run = await runMonitor(['monitor', '--json'], { library: 'absent' });
  assert.strictEqual(run.status, 2, run.stderr);
  assert.match(run.stderr, /^lighting-broadcast: Init returned 998: the vendor library .*could not be loaded/);
  const dir = libraryDir('absent');
  if (isWindows) {
    assert.ok(run.stderr.includes(config.libraryFile), run.stderr);
    assert.ok(run.stderr.includes(`the application directory: ${dir}`), run.stderr);
    assert.match(run.stderr, /the system directory: .*System32/i);
    assert.match(run.stderr, /never in the current directory or on PATH/);
  } else {
    assert.ok(run.stderr.includes(config.libraryFile), run.stderr);
    assert.ok(run.stderr.includes(`the directories on LD_LIBRARY_PATH: ${dir}`), run.stderr);
    assert.match(run.stderr, /system directories/);
  }
  // The addon's own lines, then one JSON error line.
  const last = JSON.parse(run.lines[run.lines.length - 1]);
  assert.deepStrictEqual([last.type, last.function, last.result], ['error', 'Init', 998]);
});

test('a library without RegisterEventNotification: exit status 2 after UnInit', async () => {
  const run = await runMonitor(['monitor', '--json'], { library: 'no-RegisterEventNotification' });
  assert.strictEqual(run.status, 2, run.stderr);
  assert.match(run.stderr, /RegisterEventNotification returned 1168: the library .*has no function RegisterEventNotification/);
  assert.deepStrictEqual(
    [run.record.Init, run.record.UnRegisterEventNotification, run.record.UnInit],
    [1, 1, 1],
  );
});

// A folder whose vendor library is a text file under the library's name:
// found by the search, refused by the system's loader.
function brokenLibraryDir(t) {
  const dir = path.join(buildDir, 'simulator', 'broken');
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, config.libraryFile);
  fs.writeFileSync(file, 'not a library\n');
  return { dir, file };
}

test('a broken library on the search path: the file found and the system\'s reason, not "put it there"', async () => {
  const { file } = brokenLibraryDir();
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'monitor-')), 'events.jsonl');
  const run = await runMonitor(['monitor', '--output', out], { library: 'broken', record: false });
  assert.strictEqual(run.status, 2, run.stderr);
  assert.match(run.stderr, /^lighting-broadcast: Init returned 998: the vendor library .* could not be loaded: \S/);
  assert.ok(run.stderr.includes(`A file of that name is there: ${file}`), run.stderr);
  assert.doesNotMatch(run.stderr, /Put .* in one of them/);
  // The addon's own two lines on standard output, the JSON in the file.
  assert.deepStrictEqual(run.lines, [`Unable to load library: ${config.libraryName}`, 'Err: LoadLibraryExW failed']);
  const records = fs.readFileSync(out, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  assert.strictEqual(records.length, 1);
  const [error] = records;
  assert.deepStrictEqual([error.type, error.function, error.result, error.library.state], ['error', 'Init', 998, 'unavailable']);
  assert.strictEqual(typeof error.library.reason, 'string');
  assert.ok(error.message.includes(error.library.reason), error.message);
  // No such file at all: the reason still, and where to put it.
  const absent = await runMonitor(['monitor', '--json'], { library: 'absent' });
  assert.strictEqual(absent.status, 2);
  assert.match(absent.stderr, /could not be loaded: \S/);
  assert.match(absent.stderr, isWindows ? /put the library beside the executable/ : /Put lib\S+\.so in one of them/);
});

test('--library names the file: used without a search, a relative path from the current directory', async () => {
  const file = path.join(libraryDir('full'), config.libraryFile);
  // The search would find nothing: the folder searched is empty.
  for (const given of [file, path.relative(process.cwd(), file)]) {
    const run = await runMonitor(['monitor', '--json', '--count', '5', '--library', given], { library: 'absent' });
    assert.strictEqual(run.status, 0, run.stderr);
    const records = parseJsonLines(run);
    assert.deepStrictEqual(
      [records[0].type, records[0].init, records[0].register, records[0].libraryStatus.state, records[0].libraryStatus.path],
      ['start', 0, 0, 'loaded', file],
    );
    assertShowEvents(records.slice(1, -1));
  }
  // A named file that does not load: said so, with no search places.
  const { file: broken } = brokenLibraryDir();
  const run = await runMonitor(['monitor', '--json', '--library', broken], { library: 'absent' });
  assert.strictEqual(run.status, 2, run.stderr);
  assert.ok(run.stderr.includes(`the vendor library ${broken} could not be loaded: `), run.stderr);
  assert.ok(run.stderr.includes(`It was named by path`), run.stderr);
  assert.match(run.stderr, /That file is there/);
  assert.doesNotMatch(run.stderr, /It was searched/);
});

test('--output: the JSON lines go to the file, standard output keeps only the addon\'s lines', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'monitor-'));
  const out = path.join(dir, 'events.jsonl');
  fs.writeFileSync(out, 'left from before\n');
  const run = await runMonitor(['monitor', '--output', out, '--count', '30']);
  assertCleanTeardown(run);
  assert.strictEqual(run.stdout, '');
  const records = fs.readFileSync(out, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  assert.deepStrictEqual([records[0].type, records.at(-1).type, records.at(-1).reason], ['start', 'stop', 'count']);
  assertShowEvents(records.slice(1, -1));
  assert.strictEqual(records.length, 32);

  // A file that cannot be made: nothing is called.
  const bad = await runMonitor(['monitor', '--output', path.join(dir, 'no', 'such', 'folder', 'x.jsonl')], { show: null });
  assert.strictEqual(bad.status, 1, bad.stderr);
  assert.match(bad.stderr, /--output: cannot write .*x\.jsonl/);
  assert.strictEqual(bad.record.Init + bad.record.RegisterEventNotification, 0);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('bad command lines: a message, exit status 1, nothing called', async () => {
  const cases = [
    // Checked by Init, so one line without the pointer to --help.
    { args: ['monitor', '--app-id', 'not-a-guid'], message: /--app-id: .*not-a-guid/, atInit: true },
    { args: ['monitor', '--app-id'], message: /--app-id needs a value/ },
    { args: ['monitor', '--count', '0'], message: /--count needs a whole number above 0, not "0"/ },
    { args: ['monitor', '--duration', 'soon'], message: /--duration needs a number above 0/ },
    { args: ['monitor', '--json', '--tty'], message: /exclude each other/ },
    { args: ['monitor', '--colour'], message: /unknown option --colour/ },
    { args: ['monitor', '--output'], message: /--output needs a value/ },
    { args: ['monitor', '--library='], message: /--library needs a value/ },
    { args: ['watch'], message: /unknown command "watch"/ },
    { args: [], message: /no command given/ },
    // A flag is never taken as the value before it.
    { args: ['monitor', '--output', '--json'], message: /--output needs a value, not the option "--json"/ },
    { args: ['monitor', '--library', '--json', '--count', '1'], message: /--library needs a value, not the option "--json"/ },
    { args: ['monitor', '--app-id', '-h'], message: /--app-id needs a value, not the option "-h"/ },
    { args: ['monitor', '--json=yes'], message: /--json takes no value/ },
    { args: ['--json', 'bridge'], message: /the command "bridge" comes first/ },
  ];
  for (const { args, message, atInit } of cases) {
    const run = await runMonitor(args, { show: null });
    assert.strictEqual(run.status, 1, `${args.join(' ')}: ${run.stderr}`);
    // The reason, and one line that points at the help (not the help).
    const lines = run.stderr.trim().split(/\r?\n/);
    assert.strictEqual(lines.length, atInit ? 1 : 2, `${args.join(' ')}: ${run.stderr}`);
    assert.match(lines[0], message, args.join(' '));
    if (!atInit) {
      assert.match(lines[1], /^Run "lighting-broadcast( monitor)? --help" for the options\.$/);
      assert.strictEqual(run.stdout, '');
    }
    assert.strictEqual(run.record.Init + run.record.RegisterEventNotification, 0, args.join(' '));
  }
});

test('a --duration past the longest Node.js timer (2,147,484 s and more) does not stop the monitor at once', async () => {
  // A single timer that long fires after 1 ms; --count ends the run here.
  for (const seconds of ['2147484', '2592000']) {
    const run = await runMonitor(['monitor', '--json', '--duration', seconds, '--count', '8'], { show: 100 });
    assertCleanTeardown(run, 'count');
    assert.doesNotMatch(run.stderr, /TimeoutOverflowWarning/);
  }
});

test('a native module that does not load: one line naming it, exit status 1 (the monitor and the bridge)', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'monitor-'));
  const file = path.join(dir, 'broadcast_events.bin');
  fs.writeFileSync(file, 'not a module\n');
  try {
    for (const args of [['monitor', '--json'], ['bridge', '--json', '--sacn', '1', '--sacn-unicast', '127.0.0.1']]) {
      const run = await runMonitor(args, { show: null, record: false, env: { LIGHTING_BROADCAST_ADDON: file } });
      assert.strictEqual(run.status, 1, run.stderr);
      assert.ok(run.stderr.startsWith(`lighting-broadcast: the native module ${file} could not be loaded`), run.stderr);
      assert.strictEqual(run.stderr.trim().split('\n').length, 1, run.stderr);
      assert.strictEqual(run.stdout, '');
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('--help prints the usage and exits with status 0', async () => {
  for (const args of [['--help'], ['monitor', '-h'], ['help']]) {
    const run = await runMonitor(args, { show: null });
    assert.strictEqual(run.status, 0, run.stderr);
    assert.match(run.stdout, /^Usage: lighting-broadcast monitor \[options\]/);
    assert.match(run.stdout, /--app-id <GUID>/);
    // How to point it at the library and at the simulator's show.
    for (const text of ['--library <path>', '--output <file>', 'LIGHTING_BROADCAST_LIBRARY=<absolute path>',
      'setLibraryPath()', 'never in the current directory or on PATH', 'LD_LIBRARY_PATH', 'BROADCAST_SIMULATOR_SHOW',
      'build/simulator/full/', 'npm run demo', 'NODE_DEBUG=lighting-broadcast']) {
      assert.ok(run.stdout.includes(text), text);
    }
  }
});

test('the show through the control functions: one at a time, stopped by UnRegister and UnInit', async () => {
  const run = await runScenario(scenario(async (addon, sim, report, until) => {
    const results = { badRates: [sim.showStart(0), sim.showStart(1000001)] };
    results.first = sim.showStart(FAST_SHOW);
    results.second = sim.showStart(FAST_SHOW);
    const events = [];
    addon.RegisterEventNotification((event) => events.push(event));
    await until(() => events.length >= 30);
    addon.UnRegisterEventNotification();
    // Already stopped: nothing left to stop.
    results.stopAfterUnRegister = sim.showStop();
    results.restart = sim.showStart(FAST_SHOW);
    addon.Init();
    addon.RegisterEventNotification(() => {});
    addon.UnInit();
    results.stopAfterUnInit = sim.showStop();
    results.events = events.slice(0, 30).map((e) => (typeof e === 'number' ? e : [e.CL1, e.CL2, e.CL3, e.CL4, e.CL5]));
    report(results);
  }, { FAST_SHOW }));
  expectClean(assert, run);
  const r = run.results[0];
  assert.deepStrictEqual(
    [r.badRates, r.first, r.second, r.stopAfterUnRegister, r.restart, r.stopAfterUnInit],
    [[false, false], true, false, 0, true, 0],
  );
  // The show started before the callback: events are the show's from some
  // index on, in order.
  const offset = r.events.findIndex((e) => typeof e === 'number');
  assert.ok(offset >= 0 && offset < 25);
  const first = r.events[offset] * 25;
  r.events.slice(offset).forEach((event, i) => {
    const expected = showEvent(first + i);
    assert.deepStrictEqual(event, expected.type === 'status' ? expected.value : expected.words, `event ${first + i}`);
  });
});

test('a BROADCAST_SIMULATOR_SHOW that is not a rate: a line from the simulator, no show', async () => {
  const run = await runMonitor(['monitor', '--json', '--duration', '0.3'], { show: 'fast' });
  assertCleanTeardown(run, 'duration');
  assert.match(run.stderr, /BROADCAST_SIMULATOR_SHOW="fast" is not a rate/);
  assert.strictEqual(parseJsonLines(run).length, 2, 'start and stop only');
});

// Runs scripts/demo.js with `args` and `env`; resolves with { status,
// stdout, stderr }.
function runDemo(args, env) {
  const child = spawn(process.execPath, [path.join(root, 'scripts', 'demo.js'), ...args], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  return new Promise((resolve) => child.on('close', (status) => resolve({ status, stdout, stderr })));
}

test('npm run demo runs the monitor against the show (--no-build: the setup is not redone here)', {
  skip: (isWindows && 'the demo runs on Linux') ||
    (path.resolve(process.env.BROADCAST_BUILD_DIR || path.join(root, 'build')) !== path.join(root, 'build') &&
      'the demo uses build/'),
}, async () => {
  const env = { ...process.env };
  delete env.LD_LIBRARY_PATH;
  delete env.LIGHTING_BROADCAST_ADDON;
  const { status, stdout, stderr } = await runDemo(['--no-build', '--rate', '1000', '--count', '26', '--json'], env);
  assert.strictEqual(status, 0, stderr);
  const records = stdout.trim().split('\n').map((line) => JSON.parse(line));
  assert.strictEqual(records[0].type, 'start');
  assertShowEvents(records.slice(1, -1));
  assert.deepStrictEqual([records.at(-1).reason, records.at(-1).events, records.at(-1).statuses], ['count', 26, 2]);
});

// The demo refuses to build on a Node.js that cmake-js 8 does not support.
const [nodeMajor, nodeMinor] = process.versions.node.split('.').map(Number);
const canBuild = (nodeMajor === 20 && nodeMinor >= 17) || (nodeMajor === 22 && nodeMinor >= 9) || nodeMajor > 22;

test('npm run demo installs missing Debian packages and builds before it runs the show', {
  skip: (isWindows && 'the demo runs on Linux') ||
    (!canBuild && `the build needs Node.js 20.17 or later, this is ${process.version}`) ||
    (path.resolve(process.env.BROADCAST_BUILD_DIR || path.join(root, 'build')) !== path.join(root, 'build') &&
      'the demo uses build/'),
}, async () => {
  // Stand-ins on PATH: dpkg-query reports cmake missing; apt-get, npm and
  // sudo only write down how they were called.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-setup-'));
  const log = path.join(dir, 'calls.txt');
  const tools = {
    'dpkg-query': `[ "$1" = --version ] && exit 0\nfor a; do name=$a; done\n[ "$name" = cmake ] && exit 1\nprintf 'install ok installed'`,
    'apt-get': `echo "apt-get $*" >> "${log}"`,
    npm: `echo "npm $*" >> "${log}"`,
    sudo: `echo "sudo" >> "${log}"; exec "$@"`,
  };
  for (const [name, body] of Object.entries(tools)) {
    fs.writeFileSync(path.join(dir, name), `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  }
  try {
    const env = { ...process.env, PATH: `${dir}${path.delimiter}${process.env.PATH}` };
    delete env.LD_LIBRARY_PATH;
    const { status, stdout, stderr } = await runDemo(['--count', '3', '--json'], env);
    assert.strictEqual(status, 0, stderr);
    const calls = fs.readFileSync(log, 'utf8').trim().split('\n').filter((line) => line !== 'sudo');
    assert.deepStrictEqual(calls, ['apt-get update', 'apt-get install -y cmake', 'npm run build']);
    const records = stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.deepStrictEqual(records.map((r) => r.type), ['start', 'status', 'effect', 'effect', 'stop']);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
