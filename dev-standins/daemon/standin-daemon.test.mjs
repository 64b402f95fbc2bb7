// Runs the stand-in as its own process, as scripts do, under a temp HOME.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import { createServer } from "node:http";
import { copyFileSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const SCRIPT = new URL("./standin-daemon.mjs", import.meta.url).pathname;
const SAMPLES = new URL("../../tests/fixtures/daemon/", import.meta.url).pathname;
const sample = (name) => JSON.parse(readFileSync(join(SAMPLES, `${name}.json`), "utf8"));
const home = mkdtempSync(join(tmpdir(), "standin-daemon-"));
const tokenFile = join(home, ".tavelune", "api-token");
let child, port, token;

function start(args, script = SCRIPT) {
  const p = spawn(process.execPath, [script, ...args], {
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  p.stdout.on("data", (d) => (out += d));
  p.stderr.on("data", (d) => (err += d));
  const exited = once(p, "exit");
  const ready = new Promise((resolve, reject) => {
    p.stdout.on("data", () => {
      const m = out.match(/^standin-daemon listening on 127\.0\.0\.1:(\d+)\n/);
      if (m) resolve(Number(m[1]));
    });
    exited.then(([code]) => reject(new Error(`exited ${code}: ${err}`)));
  });
  return { p, ready, exited, stderr: () => err };
}

async function call(method, path, { body, auth = token, raw } = {}) {
  const headers = {};
  if (auth !== null) headers.Authorization = `Bearer ${auth}`;
  const init = { method, headers };
  if (raw !== undefined) init.body = raw;
  else if (body !== undefined) {
    init.body = JSON.stringify(body);
    headers["Content-Type"] = "application/json";
  }
  const res = await fetch(`http://127.0.0.1:${port}${path}`, init);
  return { status: res.status, json: await res.json() };
}

const control = (c) => call("POST", "/__control", { body: c });

before(async () => {
  const s = start(["--port", "0"]);
  child = s;
  port = await s.ready;
  token = readFileSync(tokenFile, "utf8").trim();
});

after(async () => {
  child.p.kill("SIGTERM");
  const [code] = await child.exited;
  rmSync(home, { recursive: true, force: true });
  assert.equal(code, 0, "SIGTERM ends the stand-in with status 0");
});

test("creates a private token and refuses requests without it", async () => {
  assert.match(token, /^[0-9a-f]{64}$/);
  assert.equal(statSync(tokenFile).mode & 0o777, 0o600);
  assert.equal(statSync(join(home, ".tavelune")).mode & 0o777, 0o700);

  for (const auth of [null, "wrong", token + "x", ""]) {
    const r = await call("GET", "/status", { auth });
    assert.equal(r.status, 401, `auth ${auth}`);
    assert.equal(typeof r.json.error, "string");
  }
  assert.equal((await call("POST", "/__control", { auth: "wrong", body: { running: true } })).status, 401);

  // A replaced token file takes effect on the next request.
  writeFileSync(tokenFile, "  other-token\n");
  try {
    assert.equal((await call("GET", "/status")).status, 401);
    assert.equal((await call("GET", "/status", { auth: "other-token" })).status, 200);
  } finally {
    writeFileSync(tokenFile, token + "\n");
  }
  const log = (await call("GET", "/__control")).json.log;
  assert.ok(!JSON.stringify(log).includes(token), "the log never holds the token");
});

test("connect brings the engine up; peers, relay and traffic follow the control endpoint", async () => {
  await control({ reset: true });
  let st = (await call("GET", "/status")).json;
  assert.equal(st.easytier.running, false);
  assert.deepEqual(st.peers, []);
  assert.equal(st.version, "0.9.19");
  assert.equal(st.network.virtualIp, "10.144.0.1");
  assert.equal(typeof st.network.deviceId, "string");
  assert.equal(st.network.authBound, false);

  assert.deepEqual((await call("POST", "/connect")).json, { ok: true, already: false });
  assert.deepEqual((await call("POST", "/connect")).json, { ok: true, already: true });

  await control({ addPeer: { pathType: "relay", latMs: 80 }, activeRelay: { name: "relay-hk", latMs: 38 } });
  await control({ addPeer: { ipv4: "10.144.0.3", hostname: "iPad", pathType: "p2p", latMs: 9 } });
  const t0 = st.traffic.rxBytes;
  await new Promise((r) => setTimeout(r, 150));
  st = (await call("GET", "/status")).json;
  assert.equal(st.easytier.running, true);
  assert.deepEqual(st.peers.map((p) => [p.ipv4, p.pathType, p.latMs]), [
    ["10.144.0.2", "relay", 80],
    ["10.144.0.3", "p2p", 9],
  ]);
  assert.deepEqual(st.activeRelay, { name: "relay-hk", latMs: 38 });
  assert.ok(st.traffic.rxBytes > t0 && st.traffic.txBytes > 0, "traffic grows while running");

  await control({ removePeer: "10.144.0.2", version: null });
  st = (await call("GET", "/status")).json;
  assert.deepEqual(st.peers.map((p) => p.ipv4), ["10.144.0.3"]);
  assert.ok(!("version" in st), "a null version leaves the key out");

  assert.equal((await call("POST", "/disconnect")).status, 200);
  st = (await call("GET", "/status")).json;
  assert.equal(st.easytier.running, false);
  assert.deepEqual(st.peers, []);

  // Without a network, connect answers 200 with an error the panel shows.
  await control({ network: null });
  assert.deepEqual(await call("POST", "/connect"), { status: 200, json: sample("connect-unconfigured") });

  // bind-auth marks the network bound and refuses an empty token.
  await control({ reset: true });
  assert.equal((await call("POST", "/bind-auth", { body: { accessToken: "" } })).status, 400);
  assert.equal((await call("POST", "/bind-auth", { body: { accessToken: "jwt" } })).status, 200);
  assert.equal((await call("GET", "/status")).json.network.authBound, true);
});

test("mount and unmount keep services in memory; bad requests get clear errors", async () => {
  await control({ reset: true });
  const m = await call("POST", "/services/mount", { raw: '{"externalPort":null,"localPort":5173,"name":"web"}' });
  assert.equal(m.status, 200);
  assert.equal((await call("POST", "/services/mount", { body: { name: "api", localPort: 8000, externalPort: 18000 } })).status, 200);

  let list = (await call("GET", "/services")).json.services;
  assert.deepEqual(
    list.map((s) => [s.name, s.builtin, s.localPort, s.externalPort, s.url, s.running]),
    [
      ["CloudCLI", true, 3001, 3001, "http://10.144.0.1:3001", false],
      ["web", false, 5173, 5173, "http://10.144.0.1:5173", true],
      ["api", false, 8000, 18000, "http://10.144.0.1:18000", true],
    ],
  );

  assert.equal((await call("POST", "/services/unmount", { body: { localPort: 5173 } })).status, 200);
  list = (await call("GET", "/services")).json.services;
  assert.deepEqual(list.map((s) => s.localPort), [3001, 8000]);

  const cases = [
    ["POST", "/services/mount", { raw: "{not json" }, 400],
    ["POST", "/services/mount", { body: [1] }, 400],
    ["POST", "/services/mount", { body: { name: "x", localPort: 70000 } }, 400],
    ["POST", "/services/mount", { body: { name: "x", localPort: 9000, externalPort: 18000 } }, 409],
    ["POST", "/services/unmount", { body: { localPort: 5173 } }, 404],
    ["POST", "/bind-auth", {}, 400],
    ["GET", "/connect", {}, 405],
    ["GET", "/no-such-path", {}, 404],
  ];
  for (const [method, path, opts, status] of cases) {
    const r = await call(method, path, opts);
    assert.equal(r.status, status, `${method} ${path} ${JSON.stringify(opts)}`);
    assert.equal(typeof r.json.error, "string");
  }
  assert.deepEqual((await call("GET", "/no-such-path")).json, { error: "not found" });

  const log = (await call("GET", "/__control")).json.log;
  const first = log.find((e) => e.path === "/services/mount");
  assert.deepEqual(first.body, { externalPort: null, localPort: 5173, name: "web" });
  assert.equal(first.status, 200);
});

test("a delayed endpoint does not hold up other requests; scripted answers run out", async () => {
  await control({ reset: true, delays: { "/status": 1000 } });
  const t0 = Date.now();
  const slow = Array.from({ length: 50 }, () => call("GET", "/status").then(() => Date.now() - t0));
  await new Promise((r) => setTimeout(r, 50));
  const f0 = Date.now();
  assert.equal((await call("GET", "/services")).status, 200);
  const fast = Date.now() - f0;
  const times = await Promise.all(slow);
  assert.ok(fast < 500, `fast call took ${fast} ms`);
  assert.ok(Math.min(...times) >= 950 && Math.max(...times) < 2500, `delayed calls: ${Math.min(...times)}..${Math.max(...times)} ms`);

  await control({
    delays: { "/status": null },
    answers: {
      "/connect": { times: 2, status: 200, body: { error: "relay unreachable", hint: "check the network" } },
      "/doctor": { status: 500, raw: "boom" },
    },
  });
  for (let i = 0; i < 2; i++) {
    assert.deepEqual((await call("POST", "/connect")).json, { error: "relay unreachable", hint: "check the network" });
  }
  assert.equal((await call("GET", "/status")).json.easytier.running, false, "scripted answers change nothing");
  assert.deepEqual((await call("POST", "/connect")).json, { ok: true, already: false });
  const d = await fetch(`http://127.0.0.1:${port}/doctor`, { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(d.status, 500);
  assert.equal(await d.text(), "boom");

  const bad = await control({ delays: { "/nope": 5 } });
  assert.equal(bad.status, 400);
  assert.equal((await control({ bogus: 1 })).status, 400);
});

test("the folder warm-up answers what is scripted: folders, a failure code with or without hint", async () => {
  await control({ reset: true });
  const warm = async () => (await call("POST", "/tcc-warmup")).json;
  assert.deepEqual(await warm(), sample("tcc-warmup"));
  await control({ warmup: { domains: { Desktop: "ok", Documents: "denied", Downloads: "pending" } } });
  assert.deepEqual(await warm(), { ok: false, domains: { Desktop: "ok", Documents: "denied", Downloads: "pending" } });
  await control({ warmup: { error: "console_offline" } });
  assert.deepEqual(await warm(), { ok: false, error: "console_offline" });
  await control({ warmup: { error: "no_ticket", hint: "先连接一次" } });
  assert.deepEqual(await warm(), { ok: false, error: "no_ticket", hint: "先连接一次" });
  await control({ warmup: { error: null, hint: null }, warmupDomains: { Desktop: "error:EPERM" } });
  assert.deepEqual(await warm(), { ok: false, domains: { Desktop: "error:EPERM" } });
  for (const bad of [{ warmup: { domains: [] } }, { warmup: { error: 3 } }, { warmup: { ok: true } }, { warmup: null }]) {
    assert.equal((await control(bad)).status, 400, JSON.stringify(bad));
  }
  await control({ reset: true });
  assert.equal((await warm()).ok, true, "reset brings every folder back to ok");
});

test("discover reports only ports that answer HTTP", async () => {
  const web = createServer((_, res) => res.end("hi")).listen(0, "127.0.0.1");
  await once(web, "listening");
  const live = web.address().port;
  const dead = createServer().listen(0, "127.0.0.1");
  await once(dead, "listening");
  const closed = dead.address().port;
  await new Promise((r) => dead.close(r));
  try {
    await control({ reset: true, discoverPorts: [closed, live] });
    let c = (await call("GET", "/services/discover")).json.candidates;
    assert.deepEqual(c, [{ name: `localhost:${live}`, localPort: live, kind: "website" }]);
    // A mounted port is no longer offered.
    await call("POST", "/services/mount", { body: { name: "web", localPort: live } });
    c = (await call("GET", "/services/discover")).json.candidates;
    assert.deepEqual(c, []);
  } finally {
    web.close();
  }
});

test("the console page's scene: pending mounts, listed candidates of any kind, a failing mount", async () => {
  const bad = [
    { candidates: [{ name: "x" }] },
    { candidates: [{ name: "x", localPort: 1, kind: 5 }] },
    { candidates: {} },
    { mounts: [{ name: "", localPort: 8000 }] },
  ];
  for (const c of bad) assert.equal((await control({ reset: true, ...c })).status, 400, JSON.stringify(c));

  await control({
    reset: true,
    discoverPorts: [],
    mounts: [{ name: "Jupyter", localPort: 8888, externalPort: 18888, pending: true }],
    candidates: [
      { name: "localhost:5173", localPort: 5173, kind: "website" },
      { name: "postgres", localPort: 5432, kind: "database" },
      { name: "Jupyter", localPort: 8888 },
      { name: "bare", localPort: 9000 },
    ],
    answers: { "/services/mount": { status: 409, body: { error: "port 5173 is busy" } } },
  });
  const [, pending] = (await call("GET", "/services")).json.services;
  assert.deepEqual(pending, { name: "Jupyter", builtin: false, url: null, localPort: 8888, externalPort: 18888, running: false });
  // Mounted ports are not offered again; a missing kind reads null.
  assert.deepEqual((await call("GET", "/services/discover")).json.candidates, [
    { name: "localhost:5173", localPort: 5173, kind: "website" },
    { name: "postgres", localPort: 5432, kind: "database" },
    { name: "bare", localPort: 9000, kind: null },
  ]);

  const failed = await call("POST", "/services/mount", { body: { name: "localhost:5173", localPort: 5173, externalPort: null } });
  assert.deepEqual(failed, { status: 409, json: { error: "port 5173 is busy" } });
  const ok = await call("POST", "/services/mount", { body: { name: "Jupyter", localPort: 8888, externalPort: null } });
  assert.equal(ok.json.service.running, true, "mounting again publishes it");
  assert.equal(ok.json.service.url, "http://10.144.0.1:8888");
});

test("a second stand-in on a taken port exits at once with a clear message", async () => {
  const s = start(["--port", String(port)]);
  await assert.rejects(s.ready);
  const [code] = await s.exited;
  assert.equal(code, 1);
  assert.match(s.stderr(), new RegExp(`127\\.0\\.0\\.1:${port} is already in use`));
});

// The panel's and the native tests read the same sample answers; the stand-in must answer them.
test("answers the shared samples: the start, diagnostics, and the phone joining", async () => {
  await control({ reset: true });
  assert.deepEqual((await call("GET", "/status")).json, sample("status-stopped"));
  assert.deepEqual((await call("GET", "/doctor")).json, sample("doctor"));

  await control({ running: true, addPeer: {} });
  await call("POST", "/bind-auth", { body: { accessToken: "jwt" } });
  // The counters grow while the engine runs, so only their presence is compared.
  const { traffic, ...st } = (await call("GET", "/status")).json;
  const { traffic: sampleTraffic, ...want } = sample("status-p2p");
  assert.deepEqual(st, want);
  assert.deepEqual(Object.keys(traffic), Object.keys(sampleTraffic));
  assert.equal((await call("GET", "/doctor")).json.easytierRunning, true);
});

test("the demo's console page is the sample services and discovery", async () => {
  const home = mkdtempSync(join(tmpdir(), "standin-demo-"));
  const { startStandinDaemon } = await import(SCRIPT);
  const d = await startStandinDaemon({ home, demo: true });
  try {
    const get = async (path) =>
      (await fetch(`${d.url}${path}`, { headers: { Authorization: `Bearer ${d.token}` } })).json();
    // No real probes: only the scene's candidates.
    d.sim.control({ discoverPorts: [], running: true, autoPeer: null });
    assert.deepEqual(await get("/services"), sample("services"));
    assert.deepEqual(await get("/services/discover"), sample("discover"));
  } finally {
    await d.close();
    rmSync(home, { recursive: true, force: true });
  }
});

test("the build's copy carries the samples, since it is installed alone", async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "standin-copy-"));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  // The plain file away from its samples refuses to start and says why.
  const bare = join(dir, "bare.mjs");
  copyFileSync(SCRIPT, bare);
  const refused = spawnSync(process.execPath, [bare, "--port", "0"], { env: { ...process.env, HOME: home }, encoding: "utf8" });
  assert.notEqual(refused.status, 0);
  assert.match(refused.stderr, /sample answers not found in /);

  const copy = join(dir, "tavelune-daemon.mjs");
  const bundled = spawnSync(
    "cmake",
    [`-DSTANDIN=${SCRIPT}`, `-DSAMPLES=${SAMPLES}`, `-DOUTPUT=${copy}`, "-P", new URL("./bundle.cmake", import.meta.url).pathname],
    { encoding: "utf8" },
  );
  assert.equal(bundled.status, 0, bundled.stderr);
  const s = start(["--port", "0"], copy);
  try {
    const p = await s.ready;
    const res = await fetch(`http://127.0.0.1:${p}/status`, { headers: { Authorization: `Bearer ${token}` } });
    assert.deepEqual(await res.json(), sample("status-stopped"));
  } finally {
    s.p.kill("SIGTERM");
    await s.exited;
  }
});
