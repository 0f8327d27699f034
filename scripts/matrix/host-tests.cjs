'use strict';
// A small test runner for the JavaScript hosts that are not Node.js (Bun,
// Deno). Neither runs node:test suites as `node --test` does: Bun's
// node:test refuses to run outside `bun test`, Deno's only runs under
// `deno test`, each reports in its own format, and neither can skip one
// test by name with a reason. This one gives the suites the part of
// node:test they use (test, t.test, t.after, t.skip, test.before/after, the
// skip and todo options) and runs them the same way in every host:
//   <host> host-tests.cjs [--skip-list FILE] SUITE...      (Deno: deno run -A)
// Each suite runs in a child process of its own (the addon keeps
// process-wide state), one after the other. Prints one line a test, then
// "N passed, N failed, N skipped, N known failures"; exits 1 when any test
// failed or a suite did not finish.
//   BROADCAST_HOST_TEST_TIMEOUT  seconds a single test may take (default 120)
const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const Module = require('node:module');

const SUMMARY_MARK = '@@host-tests ';
const TEST_TIMEOUT_MS = Number(process.env.BROADCAST_HOST_TEST_TIMEOUT || 120) * 1000;

function hostName() {
  if (process.versions.bun) return 'bun';
  if (typeof globalThis.Deno !== 'undefined') return 'deno';
  return 'node';
}

function hostVersion() {
  if (process.versions.bun) return process.versions.bun;
  if (typeof globalThis.Deno !== 'undefined') return globalThis.Deno.version.deno;
  return process.versions.node;
}

// The skip list (host-skips.cjs): for each host, suite and test name
// (subtests as "parent > child", "*" for the whole suite) either
// { skip: reason }, a test that does not make sense in that host, never run;
// or { known: reason }, a test that fails there for a reason not ours to
// fix in the test: it is run, and its failure reported as known rather than
// counted.
function loadSkips(file) {
  if (!file) return {};
  const all = require(path.resolve(file));
  return all[hostName()] || {};
}

function listed(skips, suite, name) {
  const entries = skips[suite];
  if (!entries) return null;
  if (entries['*']) return entries['*'];
  return Object.prototype.hasOwnProperty.call(entries, name) ? entries[name] : null;
}

// ---- the child: one suite ----

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: still running after ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function runSuite(suiteFile, skips) {
  const suite = path.relative(process.cwd(), suiteFile).split(path.sep).join('/');
  const counts = { passed: 0, failed: 0, skipped: 0, known: 0 };
  // The list's entries for this suite that matched a test: any other is stale.
  const used = new Set();
  const lookUp = (name) => {
    const entry = listed(skips, suite, name);
    if (entry) used.add(skips[suite]['*'] ? '*' : name);
    return entry;
  };
  const topLevel = [];
  const hooks = { before: [], after: [] };
  // An exception nobody caught fails the test that is running.
  let current = null;
  const stray = [];
  const onStray = (e) => {
    if (current) current.strays.push(e);
    else stray.push(e);
  };
  process.on('uncaughtException', onStray);
  process.on('unhandledRejection', onStray);

  const print = (line) => process.stdout.write(`${line}\n`);
  const describe = (e) => String((e && e.stack) || e).split('\n').map((l) => `    ${l}`).join('\n');

  function parseArgs(args) {
    let [name, options, fn] = args;
    if (typeof name === 'function') [name, options, fn] = [name.name || '<anonymous>', {}, name];
    if (typeof options === 'function') [options, fn] = [{}, options];
    return { name: String(name), options: options || {}, fn };
  }

  async function runOne(fullName, options, fn) {
    const entry = lookUp(fullName);
    const reason = (entry && entry.skip) || (options.skip && (typeof options.skip === 'string' ? options.skip : 'skipped')) ||
      (options.todo && `todo${typeof options.todo === 'string' ? `: ${options.todo}` : ''}`);
    if (reason) {
      counts.skipped++;
      print(`skip ${fullName} # ${reason}`);
      return true;
    }
    const afters = [];
    const record = { strays: [], skipped: null };
    const context = {
      name: fullName,
      after: (f) => afters.push(f),
      skip: (why) => (record.skipped = why || 'skipped'),
      todo: (why) => (record.skipped = `todo${why ? `: ${why}` : ''}`),
      diagnostic: (msg) => print(`    # ${msg}`),
      test: async (...sub) => {
        const s = parseArgs(sub);
        const ok = await runOne(`${fullName} > ${s.name}`, s.options, s.fn);
        if (!ok) record.subFailed = true;
        return ok;
      },
    };
    const outer = current;
    current = record;
    const started = Date.now();
    let error = null;
    try {
      await withTimeout(Promise.resolve().then(() => fn(context)), TEST_TIMEOUT_MS, fullName);
    } catch (e) {
      error = e;
    }
    for (const f of afters.reverse()) {
      try {
        await f();
      } catch (e) {
        error = error || e;
      }
    }
    current = outer;
    const ms = Date.now() - started;
    if (!error && record.strays.length) error = record.strays[0];
    if (!error && record.subFailed) error = new Error('a subtest failed');
    if (error && entry && entry.known) {
      counts.known++;
      print(`known failure ${fullName} (${ms} ms) # ${entry.known}\n${describe(error)}`);
      return true;
    }
    if (error) {
      counts.failed++;
      print(`not ok ${fullName} (${ms} ms)\n${describe(error)}`);
      return false;
    }
    if (record.skipped) {
      counts.skipped++;
      print(`skip ${fullName} # ${record.skipped}`);
      return true;
    }
    counts.passed++;
    print(`ok ${fullName} (${ms} ms)`);
    if (entry && entry.known) print(`    # listed as a known failure, passed this time: ${entry.known}`);
    return true;
  }

  const test = (...args) => {
    const t = parseArgs(args);
    topLevel.push(t);
  };
  test.test = test;
  test.it = test;
  test.skip = (...args) => {
    const t = parseArgs(args);
    topLevel.push({ ...t, options: { ...t.options, skip: true } });
  };
  test.todo = (...args) => {
    const t = parseArgs(args);
    topLevel.push({ ...t, options: { ...t.options, todo: true } });
  };
  test.before = (f) => hooks.before.push(f);
  test.after = (f) => hooks.after.push(f);

  // The suite is loaded as CommonJS with node:test answered by the test
  // function above; everything else it requires loads as usual.
  const requireFromSuite = Module.createRequire(suiteFile);
  const suiteRequire = (id) => (id === 'node:test' || id === 'test' ? test : requireFromSuite(id));
  suiteRequire.resolve = requireFromSuite.resolve;
  suiteRequire.cache = requireFromSuite.cache;
  const suiteModule = { exports: {}, filename: suiteFile, id: suiteFile, loaded: false };
  const source = fs.readFileSync(suiteFile, 'utf8').replace(/^#!.*/, '');
  // eslint-disable-next-line no-new-func
  const body = new Function('exports', 'require', 'module', '__filename', '__dirname', source);

  return (async () => {
    let fatal = null;
    try {
      body(suiteModule.exports, suiteRequire, suiteModule, suiteFile, path.dirname(suiteFile));
      for (const f of hooks.before) await f();
    } catch (e) {
      fatal = e;
    }
    if (fatal) {
      counts.failed++;
      print(`not ok ${suite} (loading)\n${describe(fatal)}`);
    } else {
      for (const t of topLevel) await runOne(t.name, t.options, t.fn);
      for (const name of Object.keys(skips[suite] || {})) {
        if (used.has(name)) continue;
        counts.failed++;
        print(`not ok skip list: no test "${name}" in ${suite} for ${hostName()}`);
      }
    }
    for (const f of hooks.after) {
      try {
        await f();
      } catch (e) {
        counts.failed++;
        print(`not ok ${suite} (after)\n${describe(e)}`);
      }
    }
    for (const e of stray) {
      counts.failed++;
      print(`not ok ${suite} (uncaught between tests)\n${describe(e)}`);
    }
    process.stdout.write(`${SUMMARY_MARK}${JSON.stringify(counts)}\n`);
    process.exit(counts.failed ? 1 : 0);
  })();
}

// ---- the parent: every suite in a child ----

function runAll(suites, skipList) {
  const skips = loadSkips(skipList);
  const total = { passed: 0, failed: 0, skipped: 0, known: 0 };
  const started = Date.now();
  process.stdout.write(`# ${hostName()} ${hostVersion()}: ${suites.length} suites\n`);
  for (const suite of suites) {
    const file = path.resolve(suite);
    const whole = skips[suite] && skips[suite]['*'];
    if (whole && whole.skip) {
      total.skipped++;
      process.stdout.write(`# ${suite}\nskip ${suite} (the whole suite) # ${whole.skip}\n`);
      continue;
    }
    const t0 = Date.now();
    const args = [__filename, '--child', ...(skipList ? ['--skip-list', skipList] : []), file];
    const run = childProcess.spawnSync(process.execPath, args, {
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'pipe'],
      maxBuffer: 256 * 1024 * 1024,
    });
    const lines = (run.stdout || '').split('\n');
    const summary = lines.find((l) => l.startsWith(SUMMARY_MARK));
    const shown = lines.filter((l) => !l.startsWith(SUMMARY_MARK) && l !== '').join('\n');
    process.stdout.write(`# ${suite} (${((Date.now() - t0) / 1000).toFixed(1)} s)\n${shown}\n`);
    if (summary) {
      const counts = JSON.parse(summary.slice(SUMMARY_MARK.length));
      for (const k of Object.keys(total)) total[k] += counts[k];
    }
    if (!summary || run.status !== 0) {
      if (!summary) {
        total.failed++;
        process.stdout.write(`not ok ${suite}: the suite ended before it finished (status ${run.status}, signal ${run.signal})\n`);
      }
      if (run.stderr) process.stdout.write(run.stderr.split('\n').map((l) => `    ${l}`).join('\n') + '\n');
    }
  }
  process.stdout.write(`# ${((Date.now() - started) / 1000).toFixed(1)} s\n`);
  process.stdout.write(
    `${total.passed} passed, ${total.failed} failed, ${total.skipped} skipped, ${total.known} known failures\n`);
  process.exit(total.failed ? 1 : 0);
}

function main(argv) {
  let child = false;
  let skipList = null;
  const suites = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--child') child = true;
    else if (argv[i] === '--skip-list') skipList = argv[++i];
    else suites.push(argv[i]);
  }
  if (suites.length === 0) {
    process.stderr.write('usage: host-tests.cjs [--skip-list FILE] SUITE...\n');
    process.exit(2);
  }
  if (child) runSuite(suites[0], loadSkips(skipList));
  else runAll(suites, skipList);
}

main(process.argv.slice(2));
