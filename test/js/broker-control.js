'use strict';
// Mosquitto brokers on request, for test runs that cannot start them
// themselves: Windows Node.js under wine (see bridge-helpers.js). Run by the
// Linux node; an HTTP service on 127.0.0.1, on a free port, under a random
// token:
//   node test/js/broker-control.js ADDRESS_FILE
// writes http://127.0.0.1:PORT/TOKEN to ADDRESS_FILE (mode 0600) once it
// listens. Every request is a POST under /TOKEN with a JSON body:
//   brokers                 { users?, port?, started? } -> { id, port, log }
//   brokers/ID/start        starts it again (after stop)  -> { log }
//   brokers/ID/stop         stops it, port kept            -> { log }
//   brokers/ID/dispose      stops it and removes its files -> { log }
// Ends, stopping every broker it started, on SIGTERM, SIGINT or SIGHUP, or
// when the process that started it is gone. Exit status 3: no mosquitto.
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const { mosquittoPath, startLocalBroker } = require('./bridge-helpers');

const MAX_BROKERS = 32;
const MAX_BODY = 64 * 1024;

const addressFile = process.argv[2];
if (!addressFile || process.argv.length !== 3) {
  process.stderr.write('usage: node test/js/broker-control.js ADDRESS_FILE\n');
  process.exit(2);
}
if (mosquittoPath === null) {
  process.stderr.write('broker control: mosquitto is not installed\n');
  process.exit(3);
}

const say = (text) => process.stderr.write(`broker control: ${text}\n`);
const token = crypto.randomBytes(16).toString('hex');
const brokers = new Map();
let nextId = 1;
let ending = false;

class RequestError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    let text = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => {
      text += chunk;
      if (text.length > MAX_BODY) {
        reject(new RequestError(413, 'body too large'));
        request.destroy();
      }
    });
    request.on('end', () => {
      try {
        const body = text === '' ? {} : JSON.parse(text);
        if (body === null || typeof body !== 'object' || Array.isArray(body)) throw new Error('not an object');
        resolve(body);
      } catch (error) {
        reject(new RequestError(400, `the body is not a JSON object: ${error.message}`));
      }
    });
    request.on('error', reject);
  });
}

function checkOptions({ users, port, started }) {
  if (users !== undefined && (users === null || typeof users !== 'object' || Array.isArray(users)
    || !Object.values(users).every((v) => typeof v === 'string'))) {
    throw new RequestError(400, 'users must be an object of name: password strings');
  }
  if (port !== undefined && port !== null && !(Number.isInteger(port) && port >= 1024 && port <= 65535)) {
    throw new RequestError(400, 'port must be a whole number from 1024 to 65535');
  }
  if (started !== undefined && typeof started !== 'boolean') throw new RequestError(400, 'started must be true or false');
  return { users, port: port ?? undefined, started };
}

async function handle(route, body) {
  if (ending) throw new RequestError(503, 'ending');
  if (route.length === 1 && route[0] === 'brokers') {
    if (brokers.size >= MAX_BROKERS) throw new RequestError(429, `already ${MAX_BROKERS} brokers`);
    const id = String(nextId++);
    const broker = await startLocalBroker(checkOptions(body));
    brokers.set(id, broker);
    say(`broker ${id} on 127.0.0.1:${broker.port}${body.users ? ' (with users)' : ''}`);
    return { id, port: broker.port, log: broker.log };
  }
  if (route.length === 3 && route[0] === 'brokers') {
    const [, id, what] = route;
    const broker = brokers.get(id);
    if (broker === undefined) throw new RequestError(404, `no broker ${id}`);
    if (what === 'start') await broker.start();
    else if (what === 'stop') await broker.stop();
    else if (what === 'dispose') {
      brokers.delete(id);
      await broker.dispose();
    } else throw new RequestError(404, `no such request: ${what}`);
    say(`broker ${id}: ${what}`);
    return { log: broker.log };
  }
  throw new RequestError(404, 'no such request');
}

const server = http.createServer(async (request, response) => {
  const reply = (status, value) => {
    const data = JSON.stringify(value);
    response.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) });
    response.end(data);
  };
  try {
    const [first, ...route] = new URL(request.url, 'http://127.0.0.1').pathname.split('/').filter(Boolean);
    if (first !== token) throw new RequestError(403, 'wrong token');
    if (request.method !== 'POST') throw new RequestError(405, 'POST only');
    reply(200, await handle(route, await readBody(request)));
  } catch (error) {
    reply(error.status ?? 500, { error: error.message });
  }
});

async function end(why) {
  if (ending) return;
  ending = true;
  say(`ending (${why}); stopping ${brokers.size} broker(s)`);
  server.close();
  server.closeAllConnections?.();
  const all = [...brokers.values()];
  brokers.clear();
  await Promise.allSettled(all.map((broker) => broker.dispose()));
  process.exit(0);
}

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => end(signal));
// Killed outright, the one who started it leaves this service an orphan:
// it goes too, with its brokers.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) end('its parent is gone');
}, 500).unref();

server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  const temporary = path.join(path.dirname(addressFile), `.${path.basename(addressFile)}.${process.pid}`);
  fs.writeFileSync(temporary, `http://127.0.0.1:${port}/${token}\n`, { mode: 0o600 });
  fs.renameSync(temporary, addressFile);
  say(`listening on 127.0.0.1:${port}`);
});
