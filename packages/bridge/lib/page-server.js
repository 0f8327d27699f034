'use strict';
// The live page: one HTML page, its script and its style, and one
// Server-Sent Events stream of the current colours and status. Nothing else
// is served. Every viewer gets the latest state at most `rate` times a
// second; a viewer whose socket is full is skipped and gets the latest state
// when it drains, never a backlog, so memory stays bounded whatever the
// event rate and however slow the viewers are.
const { EventEmitter } = require('node:events');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { cssOf } = require('./colour');
const { LatestWriter } = require('./latest-writer');

const PAGE_DIR = path.join(__dirname, 'page');
const FILES = {
  '/': { file: 'index.html', type: 'text/html; charset=utf-8' },
  '/page.js': { file: 'page.js', type: 'text/javascript; charset=utf-8' },
  '/page.css': { file: 'page.css', type: 'text/css; charset=utf-8' },
};
// The page's own files and its own stream, and nothing from anywhere else.
const SECURITY_HEADERS = {
  'Content-Security-Policy': "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; " +
    "img-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Cross-Origin-Resource-Policy': 'same-origin',
  'X-Frame-Options': 'DENY',
  'Cache-Control': 'no-store',
};
const LOOPBACK_HOSTS = new Set(['localhost', '127.0.0.1', '[::1]']);
const RETRY = Buffer.from('retry: 1000\n\n');
const HEARTBEAT = Buffer.from(': \n\n');
const HEARTBEAT_MS = 15000;

function isLoopback(host) {
  return host === 'localhost' || host === '::1' || /^127\./.test(host);
}

class PageServer extends EventEmitter {
  #config;
  #state;
  #order;
  #server = null;
  #files = new Map();
  #viewers = new Set();
  #ticker = null;
  #heartbeat = null;
  #sentEffect = -1;
  #sentStatus = -1;
  #message = null;
  pushes = 0;
  refused = 0;

  // config: { host, port, rate, maxViewers }
  constructor(config, state, order) {
    super();
    this.#config = config;
    this.#state = state;
    this.#order = order;
    for (const [route, { file, type }] of Object.entries(FILES)) {
      this.#files.set(route, { body: fs.readFileSync(path.join(PAGE_DIR, file)), type });
    }
  }

  get viewers() {
    return this.#viewers.size;
  }

  // The address it listens on (after start): { host, port }.
  get address() {
    const a = this.#server?.address();
    return a ? { host: a.address, port: a.port } : null;
  }

  get url() {
    const a = this.address;
    if (a === null) return null;
    const host = a.host.includes(':') ? `[${a.host}]` : a.host;
    return `http://${host}:${a.port}/`;
  }

  // For display (outputs.js): before it listens, the address asked for.
  get target() {
    const { host, port } = this.#config;
    return { url: this.url ?? `http://${host.includes(':') ? `[${host}]` : host}:${port}/` };
  }

  stats() {
    return { viewers: this.viewers, pushes: this.pushes, refused: this.refused };
  }

  // Resolves once listening; rejects with ERR_LIGHTING_BROADCAST_HTTP_LISTEN
  // (a port in use, an address not this machine's).
  start() {
    const server = http.createServer((req, res) => this.#handle(req, res));
    // Bounds what idle or half-open connections can hold.
    server.maxConnections = this.#config.maxViewers + 16;
    server.headersTimeout = 10000;
    server.requestTimeout = 10000;
    this.#server = server;
    return new Promise((resolve, reject) => {
      const failed = (error) => {
        const { host, port } = this.#config;
        const fatal = new Error(`cannot serve the page on ${host.includes(':') ? `[${host}]` : host}:${port}: ${error.code || error.message}`);
        fatal.code = 'ERR_LIGHTING_BROADCAST_HTTP_LISTEN';
        reject(fatal);
      };
      server.once('error', failed);
      server.listen(this.#config.port, this.#config.host, () => {
        server.off('error', failed);
        server.on('error', (error) => this.emit('state', { state: 'failing', error: error.message, code: error.code }));
        this.#ticker = setInterval(() => this.#tick(), 1000 / this.#config.rate);
        this.#heartbeat = setInterval(() => this.#broadcast(HEARTBEAT), HEARTBEAT_MS);
        resolve(this.address);
      });
    });
  }

  #handle(req, res) {
    const headers = { ...SECURITY_HEADERS };
    const reply = (status, body, extra = {}) => {
      res.writeHead(status, { ...headers, 'Content-Type': 'text/plain; charset=utf-8', ...extra });
      res.end(req.method === 'HEAD' ? undefined : body);
    };
    if (req.method !== 'GET' && req.method !== 'HEAD') return reply(405, 'only GET\n', { Allow: 'GET, HEAD' });
    // On loopback, only a loopback name: a web page elsewhere cannot read the
    // stream through a name of its own that resolves here (DNS rebinding).
    if (isLoopback(this.#config.host)) {
      const hostname = (req.headers.host ?? '').replace(/:\d+$/, '').toLowerCase();
      if (!LOOPBACK_HOSTS.has(hostname)) return reply(421, 'wrong host\n');
    }
    let pathname;
    try {
      pathname = new URL(req.url, 'http://page').pathname;
    } catch {
      return reply(400, 'bad request\n');
    }
    if (pathname === '/events') return this.#subscribe(req, res, headers);
    const file = this.#files.get(pathname);
    if (!file) return reply(404, 'not found\n');
    res.writeHead(200, { ...headers, 'Content-Type': file.type, 'Content-Length': file.body.length });
    res.end(req.method === 'HEAD' ? undefined : file.body);
  }

  #subscribe(req, res, headers) {
    if (this.#viewers.size >= this.#config.maxViewers) {
      ++this.refused;
      res.writeHead(503, { ...headers, 'Content-Type': 'text/plain; charset=utf-8', 'Retry-After': '5' });
      res.end('too many viewers\n');
      return;
    }
    // The stream ends with the connection: no chunk framing, so each push
    // is one plain write.
    res.useChunkedEncodingByDefault = false;
    res.shouldKeepAlive = false;
    res.writeHead(200, { ...headers, 'Content-Type': 'text/event-stream' });
    if (req.method === 'HEAD') return res.end();
    req.socket.setNoDelay(true);
    const viewer = new LatestWriter(res, () => this.#current());
    this.#viewers.add(viewer);
    res.on('close', () => this.#viewers.delete(viewer));
    viewer.write(Buffer.concat([RETRY, this.#current()]));
  }

  // The latest state as one event, encoded once for every viewer.
  #current() {
    const s = this.#state;
    if (this.#message === null || this.#sentEffect !== s.effectVersion || this.#sentStatus !== s.statusVersion) {
      this.#sentEffect = s.effectVersion;
      this.#sentStatus = s.statusVersion;
      const colours = s.hasEffect ? Array.from(s.words, (w) => cssOf(w, this.#order)) : null;
      const status = s.statuses > 0 ? s.status : null;
      this.#message = Buffer.from(`data: ${JSON.stringify({ colours, status })}\n\n`);
    }
    return this.#message;
  }

  #tick() {
    const s = this.#state;
    if (this.#sentEffect === s.effectVersion && this.#sentStatus === s.statusVersion) return;
    ++this.pushes;
    this.#broadcast(this.#current());
  }

  #broadcast(chunk) {
    for (const viewer of this.#viewers) viewer.write(chunk);
  }

  // Ends every stream (the pages then try again on their own) and stops.
  async close() {
    if (this.#server === null) return;
    clearInterval(this.#ticker);
    clearInterval(this.#heartbeat);
    for (const viewer of this.#viewers) viewer.end();
    this.#viewers.clear();
    const server = this.#server;
    this.#server = null;
    const closed = new Promise((resolve) => server.close(resolve));
    server.closeAllConnections?.();
    await closed;
  }
}

module.exports = { PageServer, SECURITY_HEADERS };
