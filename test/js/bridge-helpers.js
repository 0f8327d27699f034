'use strict';
// Real parts for the bridge's tests: a Mosquitto broker of the test's own
// (a config file on a free loopback port, started and stopped by the test),
// an MQTT.js subscriber, and an sACN receiver on 127.0.0.1.
const { spawn, spawnSync } = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const inCi = process.env.CI === 'true';

function findMosquitto() {
  for (const dir of ['/usr/sbin', '/usr/local/sbin', '/usr/bin', ...(process.env.PATH || '').split(path.delimiter)]) {
    const file = path.join(dir, 'mosquitto');
    if (dir !== '' && fs.existsSync(file)) return file;
  }
  return null;
}

const mosquittoPath = process.platform === 'win32' ? null : findMosquitto();

// The skip reason for a broker test: none when the broker is here; in CI a
// missing broker fails instead (the package list installs it there).
function brokerSkip() {
  if (process.platform === 'win32') {
    // Windows Node.js under wine cannot start the Linux broker (wine runs
    // the program, but libuv's job object call fails and node.exe aborts).
    const message = 'NOT RUN under Windows: the tests start mosquitto themselves, which Windows Node.js cannot do here';
    process.stderr.write(`bridge tests with a broker ${message}\n`);
    return message;
  }
  if (mosquittoPath !== null) return false;
  const message = 'NOT RUN: mosquitto is not installed (apt-get install $(bash scripts/packages.sh linux))';
  if (inCi) throw new Error(`${message}; CI must have it`);
  process.stderr.write(`bridge tests with a broker ${message}\n`);
  return message;
}

// A free TCP port on 127.0.0.1 (free for UDP too, for the sACN tests).
function freePort(kind = 'tcp') {
  return new Promise((resolve, reject) => {
    if (kind === 'udp') {
      const socket = dgram.createSocket('udp4');
      socket.on('error', reject);
      socket.bind(0, '127.0.0.1', () => {
        const { port } = socket.address();
        socket.close(() => resolve(port));
      });
      return;
    }
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once something accepts connections on the port.
async function waitForPort(port, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
    if (ok) return;
    if (Date.now() > deadline) throw new Error(`nothing listens on 127.0.0.1:${port} after ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A broker on a free port: { port, url, start(), stop(), dispose() }. With
// `users` ({ name: password }) it takes those users only; with `started:
// false` it is started later, by start().
async function startBroker({ users, port: chosenPort, started = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-mosquitto-'));
  const port = chosenPort ?? (await freePort());
  const lines = [`listener ${port} 127.0.0.1`, 'persistence false', 'log_dest stderr', 'log_type error', 'log_type warning',
    // Started as root, it would switch to the user "mosquitto", who cannot
    // read the test's files.
    `user ${os.userInfo().username}`];
  if (users) {
    const passwordFile = path.join(dir, 'passwords');
    fs.writeFileSync(passwordFile, '', { mode: 0o600 });
    for (const [name, password] of Object.entries(users)) {
      const result = spawnSync('mosquitto_passwd', ['-b', passwordFile, name, password], { encoding: 'utf8' });
      if (result.status !== 0) throw new Error(`mosquitto_passwd failed: ${result.stderr}`);
    }
    lines.push('allow_anonymous false', `password_file ${passwordFile}`);
  } else {
    lines.push('allow_anonymous true');
  }
  const config = path.join(dir, 'mosquitto.conf');
  fs.writeFileSync(config, `${lines.join('\n')}\n`);
  let child = null;
  let log = '';
  const broker = {
    port,
    url: `mqtt://127.0.0.1:${port}`,
    dir,
    get log() {
      return log;
    },
    async start() {
      child = spawn(mosquittoPath, ['-c', config], { stdio: ['ignore', 'ignore', 'pipe'] });
      child.stderr.on('data', (d) => (log += d));
      const exited = new Promise((_, reject) => child.once('exit', (code) => reject(
        new Error(`mosquitto exited with ${code}:\n${log}`))));
      exited.catch(() => {});
      await Promise.race([waitForPort(port), exited]);
    },
    async stop() {
      if (child === null) return;
      const ending = child;
      child = null;
      if (ending.exitCode === null && ending.signalCode === null) {
        await new Promise((resolve) => {
          ending.once('exit', resolve);
          ending.kill('SIGTERM');
        });
      }
    },
    async dispose() {
      await broker.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  if (started) await broker.start();
  return broker;
}

// An MQTT.js subscriber to `topics` on the broker: { messages, client,
// waitFor(predicate, ms), end() }. Each message is { topic, text, retain }.
async function subscribe(broker, topics, options = {}) {
  const mqtt = require('mqtt');
  const client = await mqtt.connectAsync(broker.url, { reconnectPeriod: 200, ...options });
  const messages = [];
  const waiters = new Set();
  client.on('message', (topic, payload, packet) => {
    messages.push({ topic, text: payload.toString('utf8'), retain: packet.retain });
    for (const waiter of waiters) waiter();
  });
  await client.subscribeAsync(topics, { qos: 1 });
  return {
    client,
    messages,
    // Resolves with the first message for which predicate holds (looking at
    // those already here first); rejects after `ms`.
    waitFor(predicate, ms = 10000) {
      return new Promise((resolve, reject) => {
        let seen = 0;
        const check = () => {
          for (; seen < messages.length; ++seen) {
            if (predicate(messages[seen])) {
              waiters.delete(check);
              clearTimeout(timer);
              resolve(messages[seen]);
              return;
            }
          }
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no such message in ${ms} ms; got:\n${messages.slice(-10).map((m) => `${m.topic} ${m.text}`).join('\n')}`));
        }, ms);
        waiters.add(check);
        check();
      });
    },
    end: () => client.endAsync(true),
  };
}

// An sACN receiver on 127.0.0.1:port for `universe`: { packets, close() };
// each packet is { at (ms), universe, sequence, priority, sourceName, slots }.
async function receiveSacn(universe, port) {
  const { Receiver } = require('sacn');
  const receiver = new Receiver({ universes: [universe], port, iface: '127.0.0.1', reuseAddr: true });
  const packets = [];
  const problems = [];
  receiver.on('packet', (packet) => {
    packets.push({
      at: performance.now(),
      universe: packet.universe,
      sequence: packet.sequence,
      priority: packet.priority,
      sourceName: packet.sourceName.replace(/\0+$/, ''),
      slots: Buffer.from(packet.payloadAsBuffer),
    });
  });
  for (const name of ['PacketCorruption', 'PacketOutOfOrder', 'error']) {
    receiver.on(name, (error) => problems.push(`${name}: ${error.message}`));
  }
  // Bound once 'listening' has come from its socket.
  await new Promise((resolve) => receiver.socket.once('listening', resolve));
  return { packets, problems, close: () => new Promise((resolve) => receiver.close(resolve)) };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { brokerSkip, freePort, inCi, mosquittoPath, receiveSacn, sleep, startBroker, subscribe, waitForPort };
