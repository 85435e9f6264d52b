// Starts a real bellwick-server on free loopback ports with a throwaway database, and talks to
// its REST API the way the tests need (admin key for set-up, open routes for everything else).
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { REPO_ROOT, SERVER_BIN } from './paths.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function portIsFree(port) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

/** A base port whose neighbour (the phone listener) is free as well. */
async function freePortPair() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const port = await new Promise((resolve, reject) => {
      const srv = net.createServer();
      srv.once('error', reject);
      srv.listen(0, '127.0.0.1', () => { const p = srv.address().port; srv.close(() => resolve(p)); });
    });
    if (port < 65535 && (await portIsFree(port + 1))) return port;
  }
  throw new Error('no free pair of loopback ports');
}

export class BellwickServer {
  constructor() {
    this.dir = null;
    this.log = '';
    this.proc = null;
  }

  /** The database file; its folder is made on the first start, so a server never started leaves nothing behind. */
  get db() { return path.join(this.dir, 'bellwick.db'); }

  get base() { return `http://127.0.0.1:${this.port}`; }
  get phoneBase() { return `http://127.0.0.1:${this.port + 1}`; }

  async start() {
    this.dir ??= mkdtempSync(path.join(os.tmpdir(), 'bellwick-e2e-'));
    const picking = !this.port;
    for (let attempt = 1; ; attempt++) {
      if (!this.port) this.port = await freePortPair();
      try {
        return await this.launch();
      } catch (e) {
        // A pair found free a moment ago can be taken before the server binds it (by another suite's
        // server, or as the local port of some connection): a first start picks another pair. A restart
        // keeps its port, which its clients reconnect to.
        if (!picking || attempt >= 3 || !this.log.includes('Address already in use')) throw e;
        this.port = undefined;
        this.log = '';
      }
    }
  }

  async launch() {
    const proc = spawn(SERVER_BIN, [], {
      env: {
        ...process.env, BELLWICK_DB: this.db, BELLWICK_PORT: String(this.port),
        // The plain-http tests reach the server under a name of their own.
        BELLWICK_HOSTS: 'bellwick-lan.test',
        APPDATA: this.dir, BELLWICK_RESOURCES: REPO_ROOT,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.proc = proc;
    const keep = (chunk) => { this.log = (this.log + chunk).slice(-20000); };
    proc.stdout.on('data', keep);
    proc.stderr.on('data', keep);
    const exited = new Promise((resolve) => proc.once('exit', (code, signal) => resolve({ code, signal })));
    this.exited = exited;
    const deadline = Date.now() + 20000;
    for (;;) {
      const gone = await Promise.race([exited, sleep(100).then(() => null)]);
      if (gone) throw new Error(`bellwick-server exited (${JSON.stringify(gone)}) before serving:\n${this.log}`);
      if (await this.health()) break;
      if (Date.now() > deadline) throw new Error(`bellwick-server did not serve on ${this.port}:\n${this.log}`);
    }
    if (!this.adminKey) this.adminKey = await this.readAdminKey();
    return this;
  }

  async health() {
    try { return (await fetch(`${this.base}/health`, { signal: AbortSignal.timeout(2000) })).ok; } catch { return false; }
  }

  /** Whether the phone listener on base port + 1 answers within a few seconds. */
  async phoneServes() {
    for (const deadline = Date.now() + 5000; Date.now() < deadline; await sleep(200)) {
      try { if ((await fetch(`${this.phoneBase}/`, { signal: AbortSignal.timeout(2000) })).ok) return true; } catch { /* not yet */ }
    }
    return false;
  }

  async readAdminKey() {
    const { stdout } = await run('sqlite3', [this.db, "select value from settings where key='admin_api_key'"]);
    const key = stdout.trim();
    if (!/^[0-9a-f]{64}$/.test(key)) throw new Error(`unexpected admin key in ${this.db}: ${JSON.stringify(key)}`);
    return key;
  }

  /** Runs SQL on the server's database file (test set-up only). */
  async sql(statement) {
    const { stdout } = await run('sqlite3', [this.db, statement]);
    return stdout.trim();
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGTERM');
    const done = await Promise.race([this.exited, sleep(10000).then(() => null)]);
    if (!done) { this.proc.kill('SIGKILL'); await this.exited; }
  }

  /** Freezes the process: its sockets stay open but nothing answers. */
  pause() { this.proc.kill('SIGSTOP'); }
  resume() { this.proc.kill('SIGCONT'); }

  async dispose() {
    if (this.proc && this.proc.signalCode === null && this.proc.exitCode === null) this.resume();
    await this.stop();
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }

  async request(method, route, { body, headers = {}, query } = {}) {
    const url = new URL(route, this.base);
    for (const [k, v] of Object.entries(query || {})) url.searchParams.set(k, v);
    const init = { method, headers: { ...headers }, signal: AbortSignal.timeout(15000) };
    if (body !== undefined) { init.body = JSON.stringify(body); init.headers['Content-Type'] = 'application/json'; }
    const res = await fetch(url, init);
    const text = await res.text();
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch { data = text; }
    return { status: res.status, data };
  }

  /** An open-route call that must succeed; its JSON answer. */
  async call(method, route, options) {
    const r = await this.request(method, route, options);
    if (r.status >= 300) throw new Error(`${method} ${route} answered ${r.status}: ${JSON.stringify(r.data)}`);
    return r.data;
  }

  /** An admin-key call that must succeed; its JSON answer. */
  async admin(method, route, body) {
    return this.call(method, route, { body, headers: { 'X-BW-Key': this.adminKey } });
  }

  async rooms() { return this.call('GET', '/rooms'); }

  async roomId(name) {
    const room = (await this.rooms()).find((r) => r.name === name);
    if (!room) throw new Error(`no active room named ${name}`);
    return room.id;
  }

  async buttonTypeId(label) {
    const bt = (await this.call('GET', '/button-types')).find((b) => b.label === label);
    if (!bt) throw new Error(`no button type labelled ${label}`);
    return bt.id;
  }

  async page(roomName, label) {
    return this.call('POST', '/pages', { body: { room_id: await this.roomId(roomName), button_type_id: await this.buttonTypeId(label) } });
  }

  async openPageIds() {
    return (await this.call('GET', '/pages', { query: { limit: -1 } })).filter((p) => !p.acknowledged).map((p) => p.id);
  }

  async acknowledgeAll() {
    for (const id of await this.openPageIds()) await this.call('POST', `/pages/${id}/acknowledge`);
  }

  /** Relays any JSON object to every connected screen. */
  async relay(event) { return this.admin('POST', '/broadcast', event); }

  async createUser(username, pin, displayName = '') {
    return this.admin('POST', '/users', { username, pin, display_name: displayName });
  }
}
