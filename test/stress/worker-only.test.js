'use strict';
// Only workers load the addon: the main thread never requires it. A worker
// registers, the library fires from four threads, the worker is terminated
// (or unregisters and ends by itself), and the library keeps firing after
// the last environment that loaded the addon is gone. The process must end
// cleanly with status 0.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const { addonPath, controlPath, buildDir, nodeFor } = require('../js/harness');
const { FIRING_WORKER } = require('./firing');
// A worker that registers and waits; 'unregister' ends it.
const { LISTENING_WORKER: WORKER } = require('../js/listening-worker');
const { workerOnlyRounds } = require('./sizes');

// The child's main thread: loads the simulator's control module only.
function mainSource(ending, rounds) {
  return `
    'use strict';
    const { Worker } = require('node:worker_threads');
    const sim = require(${JSON.stringify(controlPath)});
    // The simulator is loaded here, before any worker: two threads loading it
    // at once are ordered by the dynamic loader's lock, which ThreadSanitizer
    // does not see.
    sim.callbackState();
    const stop = new SharedArrayBuffer(4);
    const firing = new Worker(${JSON.stringify(FIRING_WORKER)}, {
      eval: true, workerData: { control: ${JSON.stringify(controlPath)}, threads: 4, perBurst: 2000, stop },
    });
    const bursts = new Promise((resolve) => firing.once('message', resolve));
    (async () => {
      for (let round = 0; round < ${rounds}; round++) {
        const worker = new Worker(${JSON.stringify(WORKER)}, { eval: true, workerData: ${JSON.stringify(addonPath)} });
        await new Promise((resolve) => worker.on('message', (m) => { if (m === 'first') resolve(); }));
        const exited = new Promise((resolve) => worker.once('exit', resolve));
        if (${JSON.stringify(ending)} === 'terminate') await worker.terminate();
        else worker.postMessage('unregister');
        await exited;
        // No environment holds the addon now; the library goes on firing.
        await new Promise((r) => setTimeout(r, 20));
      }
      await new Promise((r) => setTimeout(r, 200));
      Atomics.store(new Int32Array(stop), 0, 1);
      process.stderr.write('@@bursts ' + (await bursts) + '\\n');
    })();
  `;
}

for (const ending of ['terminate', 'unregister']) {
  test(`worker-only: ${workerOnlyRounds} workers register and are ended (${ending}) while 4 library threads fire`, async (t) => {
    const { exe, env } = nodeFor('full');
    const child = spawn(exe, ['-e', mainSource(ending, workerOnlyRounds)], { env, cwd: buildDir, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 600000);
    const [status, signal] = await new Promise((resolve) => child.on('close', (...a) => resolve(a)));
    clearTimeout(timer);
    const bursts = /@@bursts (\d+)/.exec(stderr);
    assert.ok(bursts, `no result (status ${status}, ${signal}):\n${stderr}`);
    t.diagnostic(`${workerOnlyRounds} rounds; ${bursts[1]} bursts of 4 x 2000 fired`);
    assert.strictEqual(signal, null, `ended by ${signal}\n${stderr}`);
    assert.strictEqual(status, 0, stderr);
    assert.strictEqual(stdout, '');
  });
}
