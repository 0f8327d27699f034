'use strict';
// The bridge's MQTT output through createBridge, events from a plain
// EventEmitter: the reconnect delay (from the minimum, doubling, capped),
// the latest state published again after a reconnect with no new event,
// the rates of the live and the retained topics, Home Assistant's discovery
// as its documentation describes it, against a real Mosquitto broker; and a
// fake broker (a few lines of net server) that announces a 256 MiB PUBLISH,
// which the bridge must refuse to hold.
const test = require('node:test');
const assert = require('node:assert');
const net = require('node:net');
const { EventEmitter } = require('node:events');

const { createBridge } = require('lighting-broadcast-bridge');
const { brokerSkip, freePort, sleep, startBroker, subscribe } = require('./bridge-helpers');

const noBroker = brokerSkip();

// The bridge's 'mqtt' events, each with its time, and a wait for one.
function watch(bridge) {
  const seen = [];
  const waiters = new Set();
  bridge.on('mqtt', (info) => {
    seen.push({ ...info, at: performance.now() });
    for (const waiter of waiters) waiter();
  });
  return {
    seen,
    waitFor(predicate, ms = 10000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const found = seen.find(predicate);
          if (found === undefined) return;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(found);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no such state in ${ms} ms: ${JSON.stringify(seen)}`));
        }, ms);
        waiters.add(check);
        check();
      });
    },
  };
}

test('nobody listening: retries after the minimum, then twice as long each time, never past the maximum', {
  timeout: 30000,
}, async () => {
  const port = await freePort();
  const bridge = createBridge({
    source: new EventEmitter(), mqtt: { url: `mqtt://127.0.0.1:${port}/x`, reconnectMinMs: 200, reconnectMaxMs: 800 },
  });
  const states = watch(bridge);
  try {
    await states.waitFor((s) => s.state === 'unreachable' && s.attempt === 5, 20000);
  } finally {
    await bridge.close();
  }
  const seen = states.seen;
  const delays = seen.filter((s) => s.state === 'unreachable').map((s) => s.retryInMs);
  assert.deepStrictEqual(delays.slice(0, 5), [200, 400, 800, 800, 800]);
  // And each try comes that long after the failure before it.
  for (let i = 0; i < seen.length - 1; ++i) {
    if (seen[i].state !== 'unreachable' || seen[i + 1].state !== 'connecting') continue;
    const waited = seen[i + 1].at - seen[i].at;
    assert.ok(waited >= seen[i].retryInMs * 0.9 && waited < seen[i].retryInMs + 300,
      `waited ${Math.round(waited)} ms for a retry announced in ${seen[i].retryInMs} ms`);
  }
});

test('after the broker restarts, the latest state and status are published again, with no new event', {
  skip: noBroker, timeout: 60000,
}, async () => {
  const broker = await startBroker();
  const source = new EventEmitter();
  const bridge = createBridge({ source, mqtt: { url: `${broker.url}/again`, reconnectMinMs: 100, reconnectMaxMs: 400 } });
  const states = watch(bridge);
  try {
    await states.waitFor((s) => s.state === 'connected');
    // One effect and one status, each unlike anything else in the test.
    source.emit('effect', {}, [0x112233, 0x445566, 0x778899, 0xaabbcc, 0xddeeff]);
    source.emit('status', 4242);
    const first = await subscribe(broker, ['again/#']);
    try {
      await first.waitFor((m) => m.topic === 'again/state');
      await first.waitFor((m) => m.topic === 'again/status' && m.text === '4242');
    } finally {
      await first.end();
    }
    // The broker keeps nothing over a restart (persistence false).
    await broker.stop();
    await states.waitFor((s) => s.state === 'disconnected');
    await broker.start();
    await states.waitFor((s) => s.state === 'connected' && s.connects === 2, 20000);
    assert.strictEqual(bridge.stats().events, 2, 'no event since');
    const after = await subscribe(broker, ['again/#']);
    try {
      const state = await after.waitFor((m) => m.topic === 'again/state');
      assert.deepStrictEqual(JSON.parse(state.text).words, [0x112233, 0x445566, 0x778899, 0xaabbcc, 0xddeeff]);
      assert.ok(state.retain);
      const status = await after.waitFor((m) => m.topic === 'again/status');
      assert.deepStrictEqual([status.text, status.retain], ['4242', true]);
      const online = await after.waitFor((m) => m.topic === 'again/availability');
      assert.deepStrictEqual([online.text, online.retain], ['online', true]);
    } finally {
      await after.end();
    }
  } finally {
    await bridge.close();
    await broker.dispose();
  }
});

test('200 effects a second: the live effect at most 10 a second, the retained state at most 2, status on change', {
  skip: noBroker, timeout: 60000,
}, async () => {
  const broker = await startBroker();
  const sub = await subscribe(broker, ['rates/#']);
  const source = new EventEmitter();
  const bridge = createBridge({ source, mqtt: `${broker.url}/rates` });
  try {
    await watch(bridge).waitFor((s) => s.state === 'connected');
    const started = performance.now();
    let n = 0;
    while (performance.now() - started < 2000) {
      source.emit('effect', {}, [++n, 0, 0, 0, 0]);
      // The same status over and over is no change.
      source.emit('status', 7);
      await sleep(5);
    }
    const seconds = (performance.now() - started) / 1000;
    await bridge.close();
    await sub.waitFor((m) => m.topic === 'rates/availability' && m.text === 'offline');
    const count = (topic) => sub.messages.filter((m) => m.topic === topic).length;
    assert.ok(count('rates/effect') <= Math.ceil(seconds * 10) + 2 && count('rates/effect') >= 5, `${count('rates/effect')} effects`);
    assert.ok(count('rates/state') <= Math.ceil(seconds * 2) + 2 && count('rates/state') >= 2, `${count('rates/state')} states`);
    assert.strictEqual(count('rates/status'), 1);
    assert.deepStrictEqual(JSON.parse(sub.messages.filter((m) => m.topic === 'rates/state').at(-1).text).words, [n, 0, 0, 0, 0],
      'the last state is the last effect');
  } finally {
    await bridge.close();
    await sub.end();
    await broker.dispose();
  }
});

// What Home Assistant's MQTT discovery documents for a device and an origin.
const DEVICE_KEYS = new Set(['identifiers', 'connections', 'name', 'manufacturer', 'model', 'model_id', 'sw_version',
  'hw_version', 'serial_number', 'suggested_area', 'configuration_url', 'via_device']);
const ORIGIN_KEYS = new Set(['name', 'sw_version', 'support_url']);
const SENSOR_KEYS = new Set(['name', 'unique_id', 'state_topic', 'value_template', 'icon', 'availability_topic',
  'payload_available', 'payload_not_available', 'device', 'origin']);

test('Home Assistant discovery: each sensor with its device and origin as HA documents them, all retained', {
  skip: noBroker, timeout: 60000,
}, async () => {
  const broker = await startBroker();
  const bridge = createBridge({ source: new EventEmitter(), mqtt: { url: `${broker.url}/office/lights`, haDiscovery: true } });
  try {
    await watch(bridge).waitFor((s) => s.state === 'connected');
    const sub = await subscribe(broker, ['homeassistant/#']);
    try {
      await sub.waitFor((m) => m.topic === 'homeassistant/sensor/office_lights/status/config');
      await sleep(200);
    } finally {
      await sub.end();
    }
    const { version } = require('../../packages/bridge/package.json');
    assert.deepStrictEqual(sub.messages.map((m) => m.topic).sort(), [
      ...[1, 2, 3, 4, 5].map((i) => `homeassistant/sensor/office_lights/colour${i}/config`),
      'homeassistant/sensor/office_lights/status/config'].sort());
    for (const message of sub.messages) {
      assert.ok(message.retain, message.topic);
      const config = JSON.parse(message.text);
      assert.deepStrictEqual(Object.keys(config).filter((k) => !SENSOR_KEYS.has(k)), [], message.topic);
      assert.deepStrictEqual(Object.keys(config.device).filter((k) => !DEVICE_KEYS.has(k)), []);
      assert.deepStrictEqual(Object.keys(config.origin).filter((k) => !ORIGIN_KEYS.has(k)), []);
      assert.deepStrictEqual(config.origin, { name: 'lighting-broadcast-bridge', sw_version: version });
      assert.deepStrictEqual(config.device, {
        identifiers: ['lighting_broadcast_office_lights'], name: 'Lighting broadcast (office/lights)',
        manufacturer: 'lighting-broadcast', model: 'lighting-broadcast-bridge', sw_version: version,
      });
      assert.match(config.unique_id, /^office_lights_(colour[1-5]|status)$/);
      assert.strictEqual(config.availability_topic, 'office/lights/availability');
    }
  } finally {
    await bridge.close();
    await broker.dispose();
  }
});

// A broker that accepts the connection, then starts a PUBLISH announcing
// the largest remaining length MQTT allows (268,435,455 bytes) and sends
// filler as fast as the socket takes it; it does so on every connection.
async function floodingBroker() {
  const sockets = new Set();
  let connections = 0;
  let sent = 0;
  const server = net.createServer((socket) => {
    ++connections;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    socket.once('data', () => {
      socket.write(Buffer.from([0x20, 0x02, 0x00, 0x00])); // CONNACK, accepted
      socket.write(Buffer.from([0x30, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x01, 0x78])); // PUBLISH, topic "x"
      const filler = Buffer.alloc(64 * 1024, 0x61);
      const pump = () => {
        // At most the announced length, and never past 64 MiB a connection.
        while (!socket.destroyed && socket.bytesWritten < 64 * 1024 * 1024) {
          sent += filler.length;
          if (!socket.write(filler)) {
            socket.once('drain', pump);
            return;
          }
        }
      };
      pump();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    get connections() {
      return connections;
    },
    get sent() {
      return sent;
    },
    close: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(resolve);
    }),
  };
}

test('a broker announcing a 256 MiB PUBLISH is dropped at its header, on every reconnect; memory stays bounded', {
  timeout: 60000,
}, async () => {
  const broker = await floodingBroker();
  global.gc?.();
  const before = process.memoryUsage();
  let peak = 0;
  const sampler = setInterval(() => {
    const now = process.memoryUsage();
    peak = Math.max(peak, now.rss - before.rss, now.arrayBuffers - before.arrayBuffers);
  }, 10);
  const bridge = createBridge({
    source: new EventEmitter(), mqtt: { url: `mqtt://127.0.0.1:${broker.port}/x`, reconnectMinMs: 50, reconnectMaxMs: 100 },
  });
  const states = watch(bridge);
  try {
    const dropped = (s) => s.code === 'ERR_LIGHTING_BROADCAST_MQTT_UNASKED';
    await states.waitFor(() => states.seen.filter(dropped).length >= 4, 30000);
  } finally {
    await bridge.close();
    clearInterval(sampler);
    await broker.close();
  }
  const drops = states.seen.filter((s) => s.retryInMs !== undefined);
  assert.ok(drops.length >= 4 && broker.connections >= 4, `${drops.length} drops, ${broker.connections} connections`);
  for (const drop of drops) {
    assert.strictEqual(drop.code, 'ERR_LIGHTING_BROADCAST_MQTT_UNASKED', JSON.stringify(drop));
    assert.match(drop.error, /sent a PUBLISH packet, which this client never asked for/);
  }
  // Each time counts as a failed try: the delay grows to its cap.
  assert.deepStrictEqual(drops.slice(0, 4).map((s) => s.retryInMs), [50, 100, 100, 100]);
  // The broker got far less in than it offered, and the bridge held no
  // more than a few socket reads' worth (MQTT.js alone holds it all: about
  // 570 MB before it gives up).
  assert.ok(peak < 48 * 1024 * 1024, `grew by ${(peak / 1048576).toFixed(1)} MiB while the broker sent ${broker.sent} bytes`);
});
