// An application's own tests against the simulator, as docs/simulator.md
// describes: run them with `node --test`. The application here is a small
// one: it starts the library, counts status events and keeps the latest
// colours, and says so when the library refuses to start.
const test = require('node:test');
const assert = require('node:assert');
const { once } = require('node:events');
const sim = require('lighting-broadcast/simulator');

// Before anything loads the vendor library: from here on it is the simulator.
sim.simulate();
const lighting = require('lighting-broadcast');

// --- the application under test ---------------------------------------------
function startLights() {
  const result = lighting.Init();
  if (result !== 0) throw new Error(`the lighting library did not start (${result})`);
  const state = { statuses: 0, colours: null };
  const onStatus = () => { state.statuses += 1; };
  const onEffect = (effect, colours) => { state.colours = colours; };
  lighting.events.on('status', onStatus);
  lighting.events.on('effect', onEffect);
  state.stop = () => {
    lighting.events.off('status', onStatus);
    lighting.events.off('effect', onEffect);
    lighting.UnInit();
  };
  return state;
}
// ------------------------------------------------------------------------------

test.beforeEach(() => sim.reset());

test('keeps the latest colours the library reports, from any of its threads', { timeout: 10000 }, async () => {
  const lights = startLights();
  try {
    const delivered = once(lighting.events, 'effect');
    sim.fireEffect([0x0000ff, 0x00ff00, 0xff0000, 0, 0xffffffff], { thread: 2 });
    await delivered;
    assert.deepStrictEqual(lights.colours, [0x0000ff, 0x00ff00, 0xff0000, 0, 0xffffffff]);
  } finally {
    lights.stop();
  }
});

test('counts the status events of a show', { timeout: 10000 }, async () => {
  const lights = startLights();
  try {
    await sim.play([
      { t: 0, status: 1 },
      { t: 10, thread: 1, effect: [1, 2, 3, 4, 5] },
      { t: 20, status: 2 },
    ]);
    assert.strictEqual(lights.statuses, 2);
    assert.deepStrictEqual(lights.colours, [1, 2, 3, 4, 5]);
  } finally {
    lights.stop();
  }
});

test('says so when the library refuses to start', () => {
  sim.setResult('Init', 5);
  assert.throws(() => startLights(), /did not start \(5\)/);
  assert.strictEqual(sim.calls('Init'), 1);
  assert.strictEqual(sim.calls('RegisterEventNotification'), 0);
});
