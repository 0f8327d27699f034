'use strict';
// Real parts for the bridge's tests: a Mosquitto broker of the test's own
// (a config file on a free loopback port, started and stopped by the test),
// an MQTT.js subscriber, and an sACN receiver on 127.0.0.1.
//
// Windows Node.js under wine cannot start the Linux broker (wine runs the
// program, but libuv's job object call fails and node.exe aborts), so there
// the brokers are started on the Linux side by a small service
// (broker-control.js, run by scripts/windows/common.sh) that the tests ask
// through BROADCAST_BROKER_CONTROL; the broker object is the same either way.
const { spawn, spawnSync } = require('node:child_process');
const dgram = require('node:dgram');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const inCi = process.env.CI === 'true';
const isWindows = process.platform === 'win32';

function findMosquitto() {
  for (const dir of ['/usr/sbin', '/usr/local/sbin', '/usr/bin', ...(process.env.PATH || '').split(path.delimiter)]) {
    const file = path.join(dir, 'mosquitto');
    if (dir !== '' && fs.existsSync(file)) return file;
  }
  return null;
}

const mosquittoPath = isWindows ? null : findMosquitto();

// The broker control's address (http://127.0.0.1:PORT/TOKEN), loopback only.
function controlAddress() {
  const text = process.env.BROADCAST_BROKER_CONTROL;
  if (!text) return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error('BROADCAST_BROKER_CONTROL is not a URL');
  }
  if (url.protocol !== 'http:' || !['127.0.0.1', '[::1]'].includes(url.hostname)) {
    throw new Error('BROADCAST_BROKER_CONTROL must be an http:// address on 127.0.0.1 or [::1]');
  }
  return url;
}

// The skip reason for a broker test: none when a broker can be had; in CI a
// missing one fails instead (the package list installs mosquitto there, and
// the Windows leg starts the broker control).
function brokerSkip() {
  let message;
  if (isWindows) {
    if (controlAddress() !== null) return false;
    message = 'NOT RUN under Windows: Windows Node.js cannot start mosquitto here, and no broker control was given '
      + '(BROADCAST_BROKER_CONTROL; bash scripts/windows/test.sh starts one)';
  } else {
    if (mosquittoPath !== null) return false;
    message = 'NOT RUN: mosquitto is not installed (apt-get install $(bash scripts/packages.sh linux))';
  }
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


// A broker on a free port: { port, url, log, start(), stop(), dispose() }.
// With `users` ({ name: password }) it takes those users only; with
// `started: false` it is started later, by start().
const startBroker = (options) => (isWindows ? startRemoteBroker(options) : startLocalBroker(options));

// The broker as a child of this process (Linux).
async function startLocalBroker({ users, port: chosenPort, started = true } = {}) {
  if (mosquittoPath === null) throw new Error('mosquitto is not installed');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-broadcast-mosquitto-'));
  const port = chosenPort ?? (await freePort());
  const lines = [`listener ${port} 127.0.0.1`, 'persistence false', 'log_dest stderr', 'log_type error', 'log_type warning',
    // Started as root, it would switch to the user "mosquitto", who cannot
    // read the test's files.
    `user ${os.userInfo().username}`];
  try {
    if (users) {
      lines.push('allow_anonymous false', `password_file ${writePasswordFile(dir, users)}`);
    } else {
      lines.push('allow_anonymous true');
    }
  } catch (error) {
    fs.rmSync(dir, { recursive: true, force: true });
    throw error;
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
      if (child !== null) return;
      child = spawn(mosquittoPath, ['-c', config], { stdio: ['ignore', 'ignore', 'pipe'], env: toolEnv() });
      child.stderr.on('data', (d) => (log += d));
      const exited = new Promise((_, reject) => child.once('exit', (code) => reject(
        new Error(`mosquitto exited with ${code}:\n${log}`))));
      exited.catch(() => {});
      try {
        await Promise.race([waitForPort(port), exited]);
      } catch (error) {
        await broker.stop();
        throw error;
      }
    },
    async stop() {
      if (child === null) return;
      const ending = child;
      child = null;
      if (ending.exitCode === null && ending.signalCode === null) {
        await new Promise((resolve) => {
          // One that does not end on SIGTERM is not left behind.
          const kill = setTimeout(() => ending.kill('SIGKILL'), 5000);
          ending.once('exit', () => {
            clearTimeout(kill);
            resolve();
          });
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

// The password file for `users`, written in plain text and hashed in place
// by mosquitto_passwd -U (so no password is on a command line).
function writePasswordFile(dir, users) {
  const entries = Object.entries(users);
  for (const [name, password] of entries) {
    if (typeof name !== 'string' || typeof password !== 'string' || name === '' || /[:\r\n]/.test(name)
      || /[\r\n]/.test(password)) {
      throw new Error('a broker user needs a name without ":" or line breaks and a password without line breaks');
    }
  }
  const file = path.join(dir, 'passwords');
  fs.writeFileSync(file, entries.map(([name, password]) => `${name}:${password}\n`).join(''), { mode: 0o600 });
  const result = spawnSync('mosquitto_passwd', ['-U', file], { encoding: 'utf8', env: toolEnv() });
  if (result.error || result.status !== 0) {
    throw new Error(`mosquitto_passwd failed: ${result.error ? result.error.message : result.stderr}`);
  }
  return file;
}

// One request to the broker control; resolves with its JSON answer.
function askControl(route, body = {}) {
  const base = controlAddress();
  if (base === null) return Promise.reject(new Error('no broker control (BROADCAST_BROKER_CONTROL)'));
  const data = JSON.stringify(body);
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: base.hostname.replace(/^\[|\]$/g, ''),
      port: base.port,
      path: `${base.pathname.replace(/\/$/, '')}/${route}`,
      method: 'POST',
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) },
      timeout: 30000,
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (text += chunk));
      response.on('end', () => {
        let answer;
        try {
          answer = JSON.parse(text);
        } catch {
          answer = { error: text };
        }
        if (response.statusCode === 200) resolve(answer);
        else reject(new Error(`broker control, ${route}: ${answer.error ?? `HTTP ${response.statusCode}`}`));
      });
    });
    // (The address holds the service's token: only its host and port are told.)
    request.on('timeout', () => request.destroy(new Error('no answer in 30 s')));
    request.on('error', (error) => reject(new Error(
      `the broker control on ${base.host} did not answer (${error.code ?? error.message}); bash scripts/windows/test.sh starts it`)));
    request.end(data);
  });
}

// The broker on the Linux side, through the broker control (Windows).
async function startRemoteBroker({ users, port, started = true } = {}) {
  const made = await askControl('brokers', { users, port, started });
  let log = made.log ?? '';
  let disposed = false;
  const ask = async (what) => {
    const answer = await askControl(`brokers/${made.id}/${what}`);
    log = answer.log ?? log;
  };
  return {
    port: made.port,
    url: `mqtt://127.0.0.1:${made.port}`,
    get log() {
      return log;
    },
    start: () => ask('start'),
    stop: () => ask('stop'),
    async dispose() {
      if (disposed) return;
      disposed = true;
      await ask('dispose');
    },
  };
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

// An sACN receiver (another project's: the npm package sacn) on
// 127.0.0.1:port for `universe`: { packets, terminated, close() }; each
// packet is { at (ms), universe, sequence, priority, sourceName, slots };
// `packets` holds the data frames, `terminated` those with the
// Stream_Terminated option.
async function receiveSacn(universe, port) {
  const { Receiver } = require('sacn');
  const receiver = new Receiver({ universes: [universe], port, iface: '127.0.0.1', reuseAddr: true });
  const packets = [];
  const terminated = [];
  const problems = [];
  receiver.on('packet', (packet) => {
    ((packet.options & 0x40) !== 0 ? terminated : packets).push({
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
  return { packets, terminated, problems, close: () => new Promise((resolve) => receiver.close(resolve)) };
}

// Why a test in a network namespace of its own (unshare -n, only lo up)
// cannot run; false when it can. In CI on Linux it must.
function namespaceSkip() {
  let reason = null;
  if (process.platform !== 'linux') reason = 'NOT RUN: network namespaces are Linux';
  else if (process.getuid() !== 0) reason = 'NOT RUN: a network namespace (unshare -n) needs root';
  else if (spawnSync('unshare', ['-n', 'ip', 'link', 'set', 'lo', 'up'], { env: toolEnv() }).status !== 0) {
    reason = 'NOT RUN: unshare -n or ip (iproute2) is not available';
  }
  if (reason !== null && inCi && process.platform === 'linux') throw new Error(reason.replace('NOT RUN: ', ''));
  return reason ?? false;
}

// The system's tools (the broker, unshare, ip, tshark) are not ours to check: a
// sanitizer leg's preloaded runtime would fail them (LeakSanitizer ends `ip`
// with status 1), so they run without it.
function toolEnv() {
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  return env;
}

// Runs `script` with this runtime inside a new network namespace after the
// shell `setup` (e.g. "ip link set lo up"); returns spawnSync's result. The
// runtime gets back the preload that the shell and its tools go without.
function inNamespace(setup, script, timeout = 20000) {
  // Through a shell, so Deno cannot turn a Node.js command line into its own: say it.
  const host = typeof globalThis.Deno !== 'undefined' ? 'run -A --unstable-detect-cjs ' : '';
  const preload = process.env.LD_PRELOAD ?? '';
  return spawnSync('unshare', ['-n', 'sh', '-c', `${setup} && if [ -n "$RUNTIME_PRELOAD" ]; then ` +
    `export LD_PRELOAD="$RUNTIME_PRELOAD"; fi && exec "${process.execPath}" ${host}"${script}"`],
  { encoding: 'utf8', timeout, env: { ...toolEnv(), RUNTIME_PRELOAD: preload } });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = {
  brokerSkip, freePort, inCi, inNamespace, mosquittoPath, namespaceSkip, receiveSacn, sleep,
  startBroker, startLocalBroker, startRemoteBroker, subscribe, toolEnv, waitForPort,
};
