#!/usr/bin/env node
// Stand-in for the background daemon: the ten HTTP endpoints the app calls, answered from a
// simulated mesh network, plus /__control for tests and demos. No dependencies beyond Node.
//
//   node standin-daemon.mjs [--port N] [--host 127.0.0.1] [--demo]
//   node standin-daemon.mjs --wait [--port N] [--timeout-ms 5000]
//
// Imported as a module it offers startStandinDaemon() for Node test code.

import { createServer, get as httpGet } from "node:http";
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

export const DEFAULT_PORT = 19527;
const MAX_BODY = 1 << 20;
const LOG_LIMIT = 1000;
const PROBE_TIMEOUT_MS = 700;
const RX_PER_SEC = 24 * 1024;
const TX_PER_SEC = 8 * 1024;

// ---------------------------------------------------------------------------------------------
// Sample answers: the native and the panel tests read the same files (tests/fixtures/daemon), so
// the three cannot drift. The build's copy of this program carries them inline instead, since
// the installer installs that one file alone.

const BUNDLED_ANSWERS = null;
const SAMPLES_DIR = fileURLToPath(new URL("../../tests/fixtures/daemon/", import.meta.url));

function readSamples(dir) {
  let names;
  try {
    names = readdirSync(dir).filter((f) => f.endsWith(".json"));
  } catch (e) {
    throw new Error(`standin-daemon: sample answers not found in ${dir} (${e.code ?? e.message})`);
  }
  return Object.fromEntries(names.map((f) => [f.slice(0, -".json".length), JSON.parse(readFileSync(join(dir, f), "utf8"))]));
}

const SAMPLES = BUNDLED_ANSWERS ?? readSamples(SAMPLES_DIR);

// A fresh copy each time: the simulation changes what it is given.
export function sample(name) {
  if (!(name in SAMPLES)) throw new Error(`standin-daemon: no sample answer ${name}`);
  return structuredClone(SAMPLES[name]);
}

export const PHONE_PEER = Object.freeze(sample("status-p2p").peers[0]);

const ENDPOINTS = {
  "/status": "GET",
  "/connect": "POST",
  "/disconnect": "POST",
  "/doctor": "GET",
  "/services": "GET",
  "/services/discover": "GET",
  "/services/mount": "POST",
  "/services/unmount": "POST",
  "/bind-auth": "POST",
  "/tcc-warmup": "POST",
};

// ---------------------------------------------------------------------------------------------
// Token

export function tokenPath(home = process.env.HOME || homedir()) {
  return join(home, ".tavelune", "api-token");
}

function readToken(file) {
  try {
    const t = readFileSync(file, "utf8").trim();
    return t === "" ? null : t;
  } catch {
    return null;
  }
}

// Creates the token file when it is missing or blank; returns the token in force.
export function ensureToken(file) {
  const existing = readToken(file);
  if (existing) return existing;
  const dir = join(file, "..");
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const token = randomBytes(32).toString("hex");
  writeFileSync(file, token + "\n", { mode: 0o600 });
  chmodSync(file, 0o600); // an existing blank file keeps its old mode otherwise
  return token;
}

// Hashing first gives equal-length buffers, so the comparison time does not depend on the input.
function sameToken(given, expected) {
  const a = createHash("sha256").update(given).digest();
  const b = createHash("sha256").update(expected).digest();
  return timingSafeEqual(a, b);
}

// ---------------------------------------------------------------------------------------------
// Simulated state

// The start: the sample of a configured network whose engine is stopped.
function defaultState(demo) {
  const start = sample("status-stopped");
  const { easytierRunning: _, ...doctor } = sample("doctor");
  return {
    version: start.version,
    network: start.network,
    running: start.easytier.running,
    peers: start.peers,
    activeRelay: start.activeRelay,
    traffic: start.traffic,
    delays: demo ? { "/connect": 1500 } : {},
    answers: {},
    discoverPorts: [3000, 3001, 5173, 8000, 8080, 8888],
    autoPeer: demo ? { ...PHONE_PEER, afterMs: 4000 } : null,
    doctor,
    warmup: defaultWarmup(),
    ...servicesScene(demo),
  };
}

// Services and discovery beyond the real probes: a mount still being set up (`pending`) and
// candidates the stand-in reports whether or not anything listens, some of kinds the panel does
// not offer. The demo starts with the samples' ones so the console page is not empty.
function servicesScene(demo) {
  if (!demo) return { mounts: [], candidates: [] };
  return {
    mounts: sample("services")
      .services.filter((x) => !x.builtin)
      .map(({ name, localPort, externalPort, running }) =>
        running ? { name, localPort, externalPort } : { name, localPort, externalPort, pending: true },
      ),
    candidates: sample("discover").candidates,
  };
}

// ---------------------------------------------------------------------------------------------
// Folder-access warm-up: every folder granted unless a test scripts pending, denied or
// "error:<detail>" folders, or a failure code (with or without a hint) instead.

const WARMUP_FOLDERS = ["Desktop", "Documents", "Downloads"];

function defaultWarmup() {
  return { domains: sample("tcc-warmup").domains, error: null, hint: null };
}

function checkWarmup(w, check) {
  check(isObj(w), "warmup must be an object of domains, error and hint");
  for (const k of Object.keys(w)) check(["domains", "error", "hint"].includes(k), `warmup: unknown key ${k}`);
  if ("domains" in w) check(w.domains === null || isObj(w.domains), "warmup: domains must be an object or null");
  for (const k of ["error", "hint"]) {
    if (k in w) check(w[k] === null || typeof w[k] === "string", `warmup: ${k} must be a string or null`);
  }
}

// A failure answers its code (and hint) without folders; otherwise ok means every folder is granted.
function warmupAnswer(w) {
  if (w.error !== null) return w.hint === null ? { ok: false, error: w.error } : { ok: false, error: w.error, hint: w.hint };
  const domains = w.domains;
  const ok = domains !== null && WARMUP_FOLDERS.every((f) => domains[f] === "ok");
  return domains === null ? { ok } : { ok, domains };
}

const isObj = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const isPort = (v) => Number.isInteger(v) && v >= 1 && v <= 65535;

class BadRequest extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

class Sim {
  constructor(demo) {
    this.demo = demo;
    this.timers = new Set();
    this.reset();
  }

  reset() {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    this.s = defaultState(this.demo);
    this.trafficAt = Date.now();
    this.log = [];
  }

  later(ms, fn) {
    const t = setTimeout(() => {
      this.timers.delete(t);
      fn();
    }, ms);
    t.unref();
    this.timers.add(t);
  }

  // Counters grow with time while the engine runs.
  tickTraffic() {
    const now = Date.now();
    const secs = (now - this.trafficAt) / 1000;
    this.trafficAt = now;
    const t = this.s.traffic;
    if (this.s.running && t && secs > 0) {
      t.rxBytes = Math.floor(t.rxBytes + secs * RX_PER_SEC);
      t.txBytes = Math.floor(t.txBytes + secs * TX_PER_SEC);
    }
  }

  setRunning(on) {
    this.tickTraffic();
    this.s.running = on;
    if (!on) {
      this.s.peers = [];
      for (const t of this.timers) clearTimeout(t);
      this.timers.clear();
    } else if (this.s.autoPeer) {
      const { afterMs = 0, ...peer } = this.s.autoPeer;
      this.later(afterMs, () => {
        if (this.s.running) this.addPeer(peer);
      });
    }
  }

  addPeer(p) {
    const peer = { ...PHONE_PEER, ...p };
    this.s.peers = this.s.peers.filter((x) => x.ipv4 !== peer.ipv4);
    this.s.peers.push(peer);
  }

  status() {
    this.tickTraffic();
    const s = this.s;
    const out = {
      easytier: { running: s.running },
      peers: s.peers,
      network: s.network,
      traffic: s.traffic,
      activeRelay: s.activeRelay,
    };
    if (s.version !== null) out.version = s.version;
    return out;
  }

  services() {
    const vip = this.s.network?.virtualIp ?? null;
    const builtin = {
      name: "CloudCLI",
      builtin: true,
      url: vip ? `http://${vip}:3001` : null,
      localPort: 3001,
      externalPort: 3001,
      running: this.s.running,
    };
    const mounted = this.s.mounts.map((m) => ({
      name: m.name,
      builtin: false,
      url: vip && !m.pending ? `http://${vip}:${m.externalPort}` : null,
      localPort: m.localPort,
      externalPort: m.externalPort,
      running: !m.pending,
    }));
    return { services: [builtin, ...mounted] };
  }

  // `pending` comes only from /__control: a mount the daemon has accepted but not yet published.
  mount(body, { pending = false } = {}) {
    const { name, localPort } = body;
    const externalPort = body.externalPort ?? localPort;
    if (typeof name !== "string" || name.trim() === "") throw new BadRequest("name must be a non-empty string");
    if (!isPort(localPort)) throw new BadRequest("localPort must be an integer from 1 to 65535");
    if (!isPort(externalPort)) throw new BadRequest("externalPort must be null or an integer from 1 to 65535");
    if (localPort === 3001 || externalPort === 3001) throw new BadRequest("port 3001 belongs to the built-in CloudCLI service", 409);
    const clash = this.s.mounts.find((m) => m.externalPort === externalPort && m.localPort !== localPort);
    if (clash) throw new BadRequest(`external port ${externalPort} is already used by ${clash.name}`, 409);
    const entry = pending ? { name, localPort, externalPort, pending: true } : { name, localPort, externalPort };
    this.s.mounts = this.s.mounts.filter((m) => m.localPort !== localPort).concat(entry);
    return { ok: true, service: this.services().services.find((x) => !x.builtin && x.localPort === localPort) };
  }

  unmount(body) {
    const { localPort } = body;
    if (!isPort(localPort)) throw new BadRequest("localPort must be an integer from 1 to 65535");
    if (localPort === 3001) throw new BadRequest("the built-in CloudCLI service cannot be unmounted");
    if (!this.s.mounts.some((m) => m.localPort === localPort)) {
      throw new BadRequest(`no service mounted on port ${localPort}`, 404);
    }
    this.s.mounts = this.s.mounts.filter((m) => m.localPort !== localPort);
    return { ok: true };
  }

  snapshot() {
    this.tickTraffic();
    const { doctor, warmup, mounts, ...rest } = this.s;
    return { ...rest, mounts, doctor, warmup, services: this.services().services };
  }

  // Applies one control object; every key is checked before anything changes.
  control(c) {
    if (!isObj(c)) throw new BadRequest("control body must be a JSON object");
    const known = [
      "reset", "clearLog", "version", "running", "network", "peers", "addPeer", "removePeer",
      "activeRelay", "traffic", "delays", "answers", "discoverPorts", "autoPeer", "mounts",
      "candidates", "doctor", "warmup", "warmupDomains",
    ];
    for (const k of Object.keys(c)) if (!known.includes(k)) throw new BadRequest(`unknown control key: ${k}`);
    const check = (ok, msg) => {
      if (!ok) throw new BadRequest(msg);
    };
    const peerOk = (p) => isObj(p) && (p.ipv4 === undefined || typeof p.ipv4 === "string");
    if ("version" in c) check(c.version === null || typeof c.version === "string", "version must be a string or null");
    if ("running" in c) check(typeof c.running === "boolean", "running must be a boolean");
    if ("network" in c) check(c.network === null || isObj(c.network), "network must be an object or null");
    if ("peers" in c) check(Array.isArray(c.peers) && c.peers.every(peerOk), "peers must be an array of objects");
    if ("addPeer" in c) check(peerOk(c.addPeer), "addPeer must be an object");
    if ("removePeer" in c) check(typeof c.removePeer === "string" || c.removePeer === true, "removePeer must be an ipv4 string or true");
    if ("activeRelay" in c) check(c.activeRelay === null || isObj(c.activeRelay), "activeRelay must be an object or null");
    if ("traffic" in c) check(c.traffic === null || isObj(c.traffic), "traffic must be an object or null");
    if ("delays" in c) {
      check(isObj(c.delays), "delays must be an object of path to milliseconds");
      for (const [p, ms] of Object.entries(c.delays)) {
        check(p in ENDPOINTS, `delays: unknown endpoint ${p}`);
        check(ms === null || (Number.isFinite(ms) && ms >= 0), `delays: ${p} must be milliseconds or null`);
      }
    }
    if ("answers" in c) {
      check(isObj(c.answers), "answers must be an object of path to answer");
      for (const [p, a] of Object.entries(c.answers)) {
        check(p in ENDPOINTS, `answers: unknown endpoint ${p}`);
        const list = a === null ? [] : Array.isArray(a) ? a : [a];
        for (const x of list) {
          check(isObj(x), `answers: ${p} must be an object, an array of objects or null`);
          check(x.times === undefined || (Number.isInteger(x.times) && x.times > 0), `answers: ${p} times must be a positive integer`);
          check(x.status === undefined || (Number.isInteger(x.status) && x.status >= 200 && x.status <= 599), `answers: ${p} status must be 200..599`);
          check(x.raw === undefined || typeof x.raw === "string", `answers: ${p} raw must be a string`);
        }
      }
    }
    if ("discoverPorts" in c) check(Array.isArray(c.discoverPorts) && c.discoverPorts.every(isPort), "discoverPorts must be an array of ports");
    if ("autoPeer" in c) check(c.autoPeer === null || isObj(c.autoPeer), "autoPeer must be an object or null");
    let mounts;
    if ("mounts" in c) {
      check(Array.isArray(c.mounts), "mounts must be an array");
      const saved = this.s.mounts;
      this.s.mounts = [];
      try {
        c.mounts.forEach((m) => (isObj(m) ? this.mount(m, { pending: m.pending === true }) : this.mount({})));
        mounts = this.s.mounts;
      } finally {
        this.s.mounts = saved;
      }
    }
    if ("candidates" in c) {
      check(Array.isArray(c.candidates), "candidates must be an array");
      for (const x of c.candidates) {
        check(isObj(x) && typeof x.name === "string" && isPort(x.localPort), "candidates: each needs a name and a localPort");
        check(x.kind === undefined || x.kind === null || typeof x.kind === "string", "candidates: kind must be a string or null");
      }
    }
    if ("doctor" in c) check(isObj(c.doctor), "doctor must be an object");
    if ("warmup" in c) checkWarmup(c.warmup, check);
    if ("warmupDomains" in c) check(c.warmupDomains === null || isObj(c.warmupDomains), "warmupDomains must be an object or null");

    if (c.reset) this.reset();
    if (c.clearLog) this.log = [];
    const s = this.s;
    if ("version" in c) s.version = c.version;
    if ("network" in c) s.network = c.network;
    if ("autoPeer" in c) s.autoPeer = c.autoPeer;
    if ("running" in c && c.running !== s.running) this.setRunning(c.running);
    if ("peers" in c) {
      s.peers = [];
      c.peers.forEach((p) => this.addPeer(p));
    }
    if ("addPeer" in c) this.addPeer(c.addPeer);
    if (c.removePeer === true) s.peers = [];
    else if ("removePeer" in c) s.peers = s.peers.filter((p) => p.ipv4 !== c.removePeer);
    if ("activeRelay" in c) s.activeRelay = c.activeRelay;
    if ("traffic" in c) {
      this.tickTraffic();
      s.traffic = c.traffic && { rxBytes: c.traffic.rxBytes ?? 0, txBytes: c.traffic.txBytes ?? 0 };
    }
    if ("delays" in c) {
      for (const [p, ms] of Object.entries(c.delays)) {
        if (ms === null || ms === 0) delete s.delays[p];
        else s.delays[p] = ms;
      }
    }
    if ("answers" in c) {
      for (const [p, a] of Object.entries(c.answers)) {
        if (a === null) delete s.answers[p];
        else s.answers[p] = (Array.isArray(a) ? a : [a]).map((x) => ({ ...x, times: x.times ?? 1 }));
      }
    }
    if ("discoverPorts" in c) s.discoverPorts = c.discoverPorts;
    if (mounts) s.mounts = mounts;
    if ("candidates" in c) s.candidates = c.candidates.map(({ name, localPort, kind = null }) => ({ name, localPort, kind }));
    if ("doctor" in c) s.doctor = { ...s.doctor, ...c.doctor };
    if ("warmup" in c) s.warmup = { ...s.warmup, ...c.warmup };
    if ("warmupDomains" in c) s.warmup = { ...s.warmup, domains: c.warmupDomains };
    return this.snapshot();
  }

  // The next scripted answer for a path, if any; each is used `times` times.
  takeAnswer(path) {
    const queue = this.s.answers[path];
    if (!queue || queue.length === 0) return null;
    const a = queue[0];
    if (--a.times <= 0) queue.shift();
    if (queue.length === 0) delete this.s.answers[path];
    return a;
  }
}

// ---------------------------------------------------------------------------------------------
// Discovery: a real HTTP GET to each port, on both loopback families.

function probeOnce(host, port) {
  return new Promise((resolve) => {
    const req = httpGet({ host, port, path: "/", timeout: PROBE_TIMEOUT_MS, agent: false }, (res) => {
      res.resume();
      req.destroy();
      resolve(true);
    });
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve(false));
  });
}

async function probe(port) {
  const [v4, v6] = await Promise.all([probeOnce("127.0.0.1", port), probeOnce("::1", port)]);
  return v4 || v6;
}

// ---------------------------------------------------------------------------------------------
// HTTP

function send(res, status, body) {
  if (res.writableEnded || res.destroyed) return;
  const text = JSON.stringify(body);
  res.writeHead(status, { "Content-Type": "application/json; charset=utf-8", "Content-Length": Buffer.byteLength(text) });
  res.end(text);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    // An oversized body is drained, not kept, so the client still gets its 413.
    req.on("data", (c) => {
      size += c.length;
      if (size <= MAX_BODY) chunks.push(c);
    });
    req.on("end", () => {
      if (size > MAX_BODY) reject(new BadRequest("request body larger than 1 MiB", 413));
      else resolve(Buffer.concat(chunks).toString("utf8"));
    });
    req.on("error", reject);
  });
}

function parseBody(text) {
  if (text === "") return { json: undefined };
  try {
    return { json: JSON.parse(text) };
  } catch (e) {
    return { error: `invalid JSON body: ${e.message}` };
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function isLoopback(addr) {
  return addr === "127.0.0.1" || addr === "::1" || addr === "::ffff:127.0.0.1";
}

export function createStandinDaemon({ home, demo = false } = {}) {
  const file = tokenPath(home);
  ensureToken(file);
  const sim = new Sim(demo);

  async function handle(req, res) {
    const url = new URL(req.url, "http://standin");
    const path = url.pathname;

    let text;
    try {
      text = await readBody(req);
    } catch (e) {
      return send(res, e.status ?? 400, { error: e.message });
    }
    const parsed = parseBody(text);

    // Requests to the daemon's own endpoints are logged (never the token), also when refused.
    const entry = {
      at: new Date().toISOString(),
      method: req.method,
      path,
      contentType: req.headers["content-type"] ?? null,
      body: text === "" ? null : "json" in parsed ? parsed.json : text.slice(0, 4096),
      status: null,
    };
    const reply = (status, body) => {
      entry.status = status;
      send(res, status, body);
    };
    if (path !== "/__control") {
      sim.log.push(entry);
      if (sim.log.length > LOG_LIMIT) sim.log.splice(0, sim.log.length - LOG_LIMIT);
    }

    // The token file is read anew each time, so a replaced token takes effect at once.
    const token = readToken(file);
    const auth = req.headers.authorization ?? "";
    if (!token || !auth.startsWith("Bearer ") || !sameToken(auth.slice(7), token)) {
      return reply(401, { error: token ? "invalid or missing bearer token" : "daemon has no API token" });
    }

    if (path === "/__control") {
      if (!isLoopback(req.socket.remoteAddress)) return send(res, 403, { error: "control is loopback-only" });
      if (req.method === "GET") return send(res, 200, { state: sim.snapshot(), log: sim.log });
      if (req.method !== "POST") return send(res, 405, { error: "method not allowed" });
      if (parsed.error) return send(res, 400, { error: parsed.error });
      try {
        return send(res, 200, { state: sim.control(parsed.json ?? {}) });
      } catch (e) {
        return send(res, e.status ?? 400, { error: e.message });
      }
    }

    const method = ENDPOINTS[path];
    if (!method) return reply(404, { error: "not found" });

    if (req.method !== method) return reply(405, { error: "method not allowed" });

    const delay = sim.s.delays[path];
    if (delay) await sleep(delay);

    const scripted = sim.takeAnswer(path);
    if (scripted) {
      entry.status = scripted.status ?? 200;
      if (scripted.drop) return req.socket.destroy();
      if (scripted.raw !== undefined) {
        res.writeHead(entry.status, { "Content-Type": scripted.contentType ?? "text/plain" });
        return res.end(scripted.raw);
      }
      return send(res, entry.status, scripted.body ?? null);
    }

    if (parsed.error) return reply(400, { error: parsed.error });
    const body = parsed.json;
    const needsObject = path === "/services/mount" || path === "/services/unmount" || path === "/bind-auth";
    if (needsObject && !isObj(body)) return reply(400, { error: "request body must be a JSON object" });

    try {
      switch (path) {
        case "/status":
          return reply(200, sim.status());
        case "/connect": {
          if (!sim.s.network) return reply(200, sample("connect-unconfigured"));
          const already = sim.s.running;
          if (!already) sim.setRunning(true);
          return reply(200, { ok: true, already });
        }
        case "/disconnect": {
          const was = sim.s.running;
          if (was) sim.setRunning(false);
          return reply(200, { ok: true, already: !was });
        }
        case "/doctor":
          return reply(200, { ...sim.s.doctor, easytierRunning: sim.s.running });
        case "/services":
          return reply(200, sim.services());
        case "/services/discover": {
          const taken = new Set([3001, ...sim.s.mounts.map((m) => m.localPort), req.socket.localPort]);
          const ports = [...new Set(sim.s.discoverPorts)].filter((p) => !taken.has(p));
          const alive = await Promise.all(ports.map(probe));
          const probed = ports
            .filter((_, i) => alive[i])
            .map((p) => ({ name: `localhost:${p}`, localPort: p, kind: "website" }));
          const listed = new Set(probed.map((x) => x.localPort));
          const scripted = sim.s.candidates.filter((x) => !taken.has(x.localPort) && !listed.has(x.localPort));
          const candidates = [...probed, ...scripted];
          return reply(200, { candidates });
        }
        case "/services/mount":
          return reply(200, sim.mount(body));
        case "/services/unmount":
          return reply(200, sim.unmount(body));
        case "/bind-auth": {
          if (typeof body.accessToken !== "string" || body.accessToken === "") {
            return reply(400, { error: "accessToken must be a non-empty string" });
          }
          if (!sim.s.network) sim.s.network = { ...defaultState(false).network };
          sim.s.network.authBound = true;
          return reply(200, { ok: true });
        }
        case "/tcc-warmup":
          return reply(200, warmupAnswer(sim.s.warmup));
      }
    } catch (e) {
      if (e instanceof BadRequest) return reply(e.status, { error: e.message });
      throw e;
    }
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((e) => send(res, 500, { error: String(e?.message ?? e) }));
  });
  server.requestTimeout = 0; // a delayed answer may legitimately take minutes
  return { server, sim, tokenFile: file };
}

// Starts the stand-in and resolves once it listens. For Node test code.
export function startStandinDaemon({ port = 0, host = "127.0.0.1", home, demo = false } = {}) {
  const d = createStandinDaemon({ home, demo });
  return new Promise((resolve, reject) => {
    d.server.once("error", reject);
    d.server.listen(port, host, () => {
      const actual = d.server.address().port;
      resolve({
        ...d,
        port: actual,
        url: `http://${host}:${actual}`,
        token: readToken(d.tokenFile),
        close: () =>
          new Promise((r) => {
            d.sim.reset();
            d.server.closeAllConnections();
            d.server.close(() => r());
          }),
      });
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Command line

function parseArgs(argv) {
  const o = { port: DEFAULT_PORT, host: "127.0.0.1", demo: false, wait: false, timeoutMs: 5000 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) usage(`${a} needs a value`);
      return argv[++i];
    };
    if (a === "--port") o.port = Number(next());
    else if (a === "--host") o.host = next();
    else if (a === "--timeout-ms") o.timeoutMs = Number(next());
    else if (a === "--demo") o.demo = true;
    else if (a === "--wait") o.wait = true;
    else if (a === "-h" || a === "--help") usage(null);
    else usage(`unknown argument ${a}`);
  }
  if (!Number.isInteger(o.port) || o.port < 0 || o.port > 65535) usage("--port must be 0..65535");
  if (!Number.isFinite(o.timeoutMs) || o.timeoutMs < 0) usage("--timeout-ms must be a number");
  return o;
}

function usage(err) {
  const text =
    "usage: standin-daemon.mjs [--port N] [--host 127.0.0.1] [--demo]\n" +
    "       standin-daemon.mjs --wait [--port N] [--host 127.0.0.1] [--timeout-ms 5000]\n";
  if (err) {
    process.stderr.write(`standin-daemon: ${err}\n${text}`);
    process.exit(2);
  }
  process.stdout.write(text);
  process.exit(0);
}

// Waits until something answers HTTP on the port (any status: without a token the stand-in
// answers 401; the control path keeps the request out of its log). Exit 0 when it does, 1 at
// the deadline.
async function waitFor({ host, port, timeoutMs }) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const up = await new Promise((resolve) => {
      const req = httpGet({ host, port, path: "/__control", timeout: 500, agent: false }, (res) => {
        res.resume();
        resolve(true);
      });
      req.on("timeout", () => req.destroy());
      req.on("error", () => resolve(false));
    });
    if (up) return 0;
    if (Date.now() >= deadline) {
      process.stderr.write(`standin-daemon: nothing answers on ${host}:${port} after ${timeoutMs} ms\n`);
      return 1;
    }
    await sleep(100);
  }
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  if (o.wait) process.exit(await waitFor(o));
  let d;
  try {
    d = await startStandinDaemon({ port: o.port, host: o.host, demo: o.demo });
  } catch (e) {
    if (e.code === "EADDRINUSE") {
      process.stderr.write(`standin-daemon: ${o.host}:${o.port} is already in use (another daemon or stand-in running?)\n`);
    } else {
      process.stderr.write(`standin-daemon: cannot listen on ${o.host}:${o.port}: ${e.message}\n`);
    }
    process.exit(1);
  }
  const stop = () => d.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  process.stdout.write(`standin-daemon listening on ${o.host}:${d.port}\n`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();
