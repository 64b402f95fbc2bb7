// Serve mode against hostile local clients: bodies that would fill memory, clients that trickle
// a request to hold threads, another user flooding connections, and the other loopback address.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect, createServer } from "node:net";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { once } from "node:events";
import { startApp, APP } from "./harness.mjs";

let app;
before(async () => {
  app = await startApp({ daemon: false });
});
after(async () => {
  await app?.stop();
});

const rssMb = (pid) =>
  Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

// Sends text on a fresh connection; resolves what came back and whether the server closed it.
function exchange(text, { host = "127.0.0.1", wait = 3000 } = {}) {
  return new Promise((resolve) => {
    const s = connect(app.port, host);
    let data = "";
    const done = (closed) => {
      clearTimeout(t);
      s.destroy();
      resolve({ status: Number(/^HTTP\/1\.1 (\d{3})/.exec(data)?.[1]), data, closed });
    };
    const t = setTimeout(() => done(false), wait);
    s.setEncoding("latin1");
    s.on("data", (c) => (data += c));
    s.on("end", () => done(true));
    s.on("error", () => done(true));
    s.write(text);
  });
}

const auth = () => `Authorization: Bearer ${app.token}\r\n`;
const hostLine = () => `Host: 127.0.0.1:${app.port}\r\n`;

test("a refused request is answered from its headers and its connection closed, body unread", async () => {
  const wrongHost = await exchange(
    "POST /ipc/daemon_status HTTP/1.1\r\nHost: evil.example:80\r\nContent-Length: 4194304\r\n\r\n",
  );
  assert.equal(wrongHost.status, 403);
  assert.ok(wrongHost.closed, "connection closed after the refusal");

  const tooLarge = await exchange(
    `POST /ipc/daemon_status HTTP/1.1\r\n${hostLine()}${auth()}Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n`,
  );
  assert.equal(tooLarge.status, 413);
  assert.ok(tooLarge.closed);

  // A chunked body has no length up front: it is read up to the cap, then refused.
  const chunk = "x".repeat(32 << 10);
  const chunked = await exchange(
    `POST /ipc/daemon_status HTTP/1.1\r\n${hostLine()}${auth()}Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n` +
      `8000\r\n${chunk}\r\n`.repeat(3) + "0\r\n\r\n",
  );
  assert.equal(chunked.status, 413);
  assert.ok(chunked.closed);

  // A call within the cap still works on the same server.
  const ok = await exchange(
    `POST /ipc/app_settings_get HTTP/1.1\r\n${hostLine()}${auth()}Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}`,
  );
  assert.equal(ok.status, 200);
  assert.match(ok.data, /"autostart":true/);
});

test("100 connections sending 4 MiB bodies with a wrong Host do not grow the server", async () => {
  const start = rssMb(app.process.pid);
  const body = Buffer.alloc(4 << 20, 0x61);
  await Promise.all(
    Array.from({ length: 100 }, () => new Promise((resolve) => {
      const s = connect(app.port, "127.0.0.1");
      s.on("error", () => resolve());
      s.on("close", () => resolve());
      s.on("data", () => {});
      s.write(`POST /ipc/x HTTP/1.1\r\nHost: evil:1\r\nContent-Length: ${body.length}\r\n\r\n`);
      s.write(body, () => s.end());
      setTimeout(() => s.destroy(), 10_000);
    })),
  );
  const growth = rssMb(app.process.pid) - start;
  assert.ok(growth < 40, `server grew by ${growth.toFixed(1)} MB`);
});

test("a client trickling its headers is cut off at the request deadline; calls go on", async () => {
  const s = connect(app.port, "127.0.0.1");
  const started = Date.now();
  let closedAt = 0;
  s.on("error", () => {});
  s.resume(); // read, so the server's end of the connection is seen when it comes
  const closed = new Promise((r) => s.on("close", () => r((closedAt = Date.now()))));
  s.write("GET /version HTTP/1.1\r\n");
  const trickle = setInterval(() => s.write(`X-Slow-${Date.now()}: 1\r\n`), 2000);
  // Meanwhile an honest call answers at once.
  const t0 = Date.now();
  assert.equal((await app.call("app_settings_get")).ok, true);
  assert.ok(Date.now() - t0 < 2000);
  // A per-read limit alone would hold it for ever; a loaded machine may start its clock late.
  await Promise.race([closed, new Promise((r) => setTimeout(r, 30_000))]);
  clearInterval(trickle);
  s.destroy();
  assert.ok(closedAt, "the server closed the trickling connection");
  const held = (closedAt - started) / 1000;
  assert.ok(held >= 9 && held < 28, `held for ${held.toFixed(1)} s`);
});

const spawnAs65534 = (cmd, args) =>
  spawn(cmd, args, { uid: 65534, gid: 65534, stdio: ["ignore", "pipe", "pipe"] });

// Another user's connections: at most 16 at once; the rest are closed straight away.
test("another user's connection flood is capped and does not starve our calls", async (t) => {
  if (process.getuid() !== 0) return t.skip("needs root to connect as another user");
  let flood;
  try {
    flood = spawnAs65534(process.execPath,
    [
      "-e",
      `const net = require("net"); let open = 0, closed = 0;
       for (let i = 0; i < 40; i++) {
         const s = net.connect(${app.port}, "127.0.0.1", () => { open++; s.write("GET / HTTP/1.1\\r\\n"); });
         s.on("close", () => closed++); s.on("error", () => {});
       }
       // The server sorts the connections out in its own time: report once 16 are left open.
       const t0 = Date.now();
       const poll = setInterval(() => {
         if ((open === 40 && open - closed <= 16) || Date.now() - t0 > 8000) {
           console.log(JSON.stringify({ open, closed })); process.exit(0);
         }
       }, 100);`,
    ],
    );
  } catch (e) {
    return t.skip(`cannot run as uid 65534 here: ${e.code}`); // e.g. in a user namespace
  }
  let out = "";
  flood.stdout.on("data", (c) => (out += c));
  // Waited on from now: the flood may be done before our own call is, and a "close" already
  // emitted would never be seen. "close" comes after its output is all read.
  const ended = once(flood, "close").catch(() => [null]);
  const spawnError = await Promise.race([
    once(flood, "error").then(([e]) => e),
    new Promise((r) => setTimeout(r, 300)),
  ]);
  if (spawnError) return t.skip(`cannot run as uid 65534: ${spawnError.message}`);
  await new Promise((r) => setTimeout(r, 500));
  const t0 = Date.now();
  assert.equal((await app.call("app_settings_get")).ok, true);
  assert.ok(Date.now() - t0 < 2000);
  const [code] = await ended;
  if (code !== 0 || !out) return t.skip("the flood could not run as uid 65534 here");
  const { open, closed } = JSON.parse(out);
  assert.equal(open, 40);
  assert.equal(closed, 40 - 16, `closed ${closed} of 40`);
});

async function listenOn(host, port) {
  const srv = createServer(() => {});
  try {
    srv.listen(port, host);
    await once(srv, "listening");
    return srv;
  } catch (e) {
    srv.close();
    return e;
  }
}

test("[::1] on the panel's port is ours: nobody else can listen there, and it serves the page", async (t) => {
  const probe = await listenOn("::1", 0);
  if (probe instanceof Error) return t.skip(`no IPv6 loopback: ${probe.code}`);
  probe.close();
  const squat = await listenOn("::1", app.port);
  assert.ok(squat instanceof Error && squat.code === "EADDRINUSE", `listen got ${squat?.code ?? "through"}`);
  const page = await exchange(
    `GET / HTTP/1.1\r\nHost: localhost:${app.port}\r\nAccept: text/html\r\nConnection: close\r\n\r\n`,
    { host: "::1" },
  );
  assert.equal(page.status, 200);
});

// Without --port the default is used only when both loopback addresses of it are free.
test("the default port taken on either loopback address: a fresh port is printed", async () => {
  for (const host of ["127.0.0.1", "::1"]) {
    const squat = await listenOn(host, 1421); // may already be someone else's: just as good
    if (host === "::1" && squat instanceof Error && squat.code === "EADDRNOTAVAIL") continue;
    const child = spawn(APP, ["--serve"], { env: { ...process.env, HOME: app.home }, stdio: ["ignore", "pipe", "inherit"] });
    let line = "";
    for await (const chunk of child.stdout) {
      line += chunk;
      if (line.includes("\n")) break;
    }
    child.kill("SIGTERM");
    await once(child, "exit").catch(() => {});
    if (!(squat instanceof Error)) squat.close();
    const m = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=/.exec(line);
    assert.ok(m, `first line: ${line}`);
    assert.notEqual(Number(m[1]), 1421, `with ${host}:1421 taken`);
  }
});
