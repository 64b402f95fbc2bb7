// The serve-mode contract as raw requests: exact Host and Origin headers that a browser would
// never let us write. No browser here.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { startApp, rawRequest } from "./harness.mjs";

let app;
before(async () => {
  app = await startApp({ daemon: false });
});
after(async () => {
  await app?.stop();
});

// Exact bytes on a fresh connection; resolves the first status code and everything the server
// sent until it closed or stayed quiet for 700 ms.
function rawBytes(port, text) {
  return new Promise((resolve, reject) => {
    const s = connect(port, "127.0.0.1");
    let data = "";
    let quiet;
    const finish = () => {
      clearTimeout(quiet);
      s.destroy();
      resolve({ status: Number(/^HTTP\/1\.[01] (\d{3})/.exec(data)?.[1]), head: data });
    };
    const arm = () => {
      clearTimeout(quiet);
      quiet = setTimeout(finish, 700);
    };
    s.setEncoding("latin1");
    s.on("data", (c) => {
      data += c;
      arm();
    });
    s.on("end", finish);
    s.on("error", reject);
    s.write(text);
    arm();
  });
}

test("refusals, in order: host, token, origin, content type, path", async () => {
  const P = app.port;
  const host = `127.0.0.1:${P}`;
  const auth = { Authorization: `Bearer ${app.token}` };
  const json = { "Content-Type": "application/json" };
  const wrong = { Authorization: `Bearer ${app.token.slice(0, -1)}${app.token.endsWith("0") ? "1" : "0"}` };
  const call = (headers, path = "/ipc/update_tray") => ({
    method: "POST", path, headers, body: '{"state":"p2p","statusText":"x","connected":true,"daemonOk":true}',
  });

  const cases = [
    // [name, request, expected status]
    ["page via 127.0.0.1", { headers: { Host: host } }, 200],
    ["page via localhost", { headers: { Host: `localhost:${P}` } }, 200],
    ["page via [::1]", { headers: { Host: `[::1]:${P}` } }, 200],
    ["look-alike localhost.example", { headers: { Host: `localhost.example:${P}` } }, 403],
    ["look-alike 127.0.0.1.example", { headers: { Host: `127.0.0.1.example:${P}` } }, 403],
    ["look-alike without port", { headers: { Host: "127.0.0.1" } }, 403],
    ["other port", { headers: { Host: `127.0.0.1:${P + 1}` } }, 403],
    ["rebinding name", { headers: { Host: `evil.example:${P}` } }, 403],
    ["empty Host", { headers: { Host: "" } }, 403],
    ["missing Host", { headers: {} }, 403],
    ["bad Host before token", { ...call({ Host: "evil.example", ...json }), }, 403],
    ["call without token", call({ Host: host, ...json }), 401],
    ["call with wrong token", call({ Host: host, ...json, ...wrong }), 401],
    ["call with Basic auth", call({ Host: host, ...json, Authorization: `Basic ${app.token}` }), 401],
    ["token in query is for events only", call({ Host: host, ...json }, `/ipc/update_tray?token=${app.token}`), 401],
    ["tray without token", { headers: { Host: host } , path: "/tray" }, 401],
    ["tray item without token", { method: "POST", path: "/tray/connect", headers: { Host: host, "Content-Length": "0" } }, 401],
    ["events without token", { path: "/events", headers: { Host: host } }, 401],
    ["events with wrong query token", { path: "/events?token=nope", headers: { Host: host } }, 401],
    ["version without token", { path: "/version", headers: { Host: host } }, 401],
    ["token before origin", call({ Host: host, ...json, Origin: "http://evil.example" }), 401],
    ["foreign origin", call({ Host: host, ...json, ...auth, Origin: "http://evil.example" }), 403],
    ["origin of another loopback name", call({ Host: host, ...json, ...auth, Origin: `http://localhost:${P}` }), 403],
    ["origin null", call({ Host: host, ...json, ...auth, Origin: "null" }), 403],
    ["https origin", call({ Host: host, ...json, ...auth, Origin: `https://127.0.0.1:${P}` }), 403],
    ["foreign origin on the page", { headers: { Host: host, Origin: "http://evil.example" } }, 403],
    ["own origin", call({ Host: host, ...json, ...auth, Origin: `http://${host}` }), 200],
    ["own origin via localhost", call({ Host: `localhost:${P}`, ...json, ...auth, Origin: `http://localhost:${P}` }), 200],
    ["origin before content type", call({ Host: host, ...auth, "Content-Type": "text/plain", Origin: "http://evil.example" }), 403],
    ["text/plain call", call({ Host: host, ...auth, "Content-Type": "text/plain" }), 415],
    ["form call", call({ Host: host, ...auth, "Content-Type": "application/x-www-form-urlencoded" }), 415],
    ["call without content type", call({ Host: host, ...auth }), 415],
    ["json look-alike", call({ Host: host, ...auth, "Content-Type": "application/jsonp" }), 415],
    ["json with charset", call({ Host: host, ...auth, "Content-Type": "application/json; charset=utf-8" }), 200],
    ["json in capitals", call({ Host: host, ...auth, "Content-Type": "Application/JSON" }), 200],
    ["unknown api path", { path: "/ipc", headers: { Host: host, ...auth } }, 404],
    ["nested call path", call({ Host: host, ...auth, ...json }, "/ipc/a/b"), 404],
    ["unknown tray item", { method: "POST", path: "/tray/nope", headers: { Host: host, ...auth, "Content-Length": "0" } }, 404],
    ["call by GET", { path: "/ipc/update_tray", headers: { Host: host, ...auth } }, 405],
    ["events by POST", { method: "POST", path: "/events", headers: { Host: host, ...auth, "Content-Length": "0" } }, 405],
    ["unknown path, not a navigation", { path: "/no/such/file.js", headers: { Host: host } }, 404],
    ["unknown path, browser navigation", { path: "/somewhere", headers: { Host: host, Accept: "text/html" } }, 200],
    ["POST to a page path", { method: "POST", path: "/index.html", headers: { Host: host, "Content-Length": "0" } }, 404],
    ["preflight", { method: "OPTIONS", path: "/ipc/daemon_status", headers: { Host: host, Origin: "http://evil.example", "Access-Control-Request-Method": "POST" } }, 401],
  ];

  const failures = [];
  for (const [name, req, want] of cases) {
    const res = await rawRequest(P, req);
    if (res.status !== want) failures.push(`${name}: got ${res.status}, want ${want} (${res.body.trim().slice(0, 80)})`);
    if (res.headers["x-content-type-options"] !== "nosniff") failures.push(`${name}: no nosniff`);
    const cors = Object.keys(res.headers).filter((h) => h.startsWith("access-control-"));
    if (cors.length) failures.push(`${name}: CORS headers ${cors}`);
  }
  assert.deepEqual(failures, []);
});

test("Host is checked on the raw wire too: duplicates and HTTP/1.0 without Host", async () => {
  const P = app.port;
  const two = await rawBytes(P, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${P}\r\nHost: evil.example\r\nConnection: close\r\n\r\n`);
  assert.equal(two.status, 403);
  const none = await rawBytes(P, "GET / HTTP/1.0\r\n\r\n");
  assert.equal(none.status, 403);
  const ok = await rawBytes(P, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${P}\r\nConnection: close\r\n\r\n`);
  assert.equal(ok.status, 200);
});

test("a refused call's body is not read as the next request", async () => {
  const P = app.port;
  // Longer than one read buffer, so a server that answered without reading it would find the
  // embedded request on the socket.
  const body = `${" ".repeat(6000)}\r\nGET /tray HTTP/1.1\r\nHost: 127.0.0.1:${P}\r\nAuthorization: Bearer ${app.token}\r\n\r\n`;
  const res = await rawBytes(
    P,
    `POST /ipc/daemon_status HTTP/1.1\r\nHost: 127.0.0.1:${P}\r\nContent-Type: application/json\r\n` +
      `Content-Length: ${body.length}\r\n\r\n${body}`,
  );
  assert.equal(res.status, 401);
  assert.equal((res.head.match(/^HTTP\/1\.1 /gm) ?? []).length, 1, res.head);
});

test("answers: CSP on the page, no-store on calls, events and tray; the token is never echoed", async () => {
  const P = app.port;
  const host = { Host: `127.0.0.1:${P}` };
  const page = await rawRequest(P, { headers: host });
  assert.match(page.headers["content-security-policy"], /^default-src 'self'; script-src 'self' 'sha256-/);
  assert.match(page.headers["content-type"], /^text\/html/);

  const call = await rawRequest(P, {
    method: "POST", path: "/ipc/update_tray",
    headers: { ...host, Authorization: `Bearer ${app.token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ state: "relay", statusText: "中继", connected: true, daemonOk: true }),
  });
  assert.equal(call.headers["cache-control"], "no-store");
  assert.deepEqual(JSON.parse(call.body), { ok: true, value: null });
  assert.ok(!call.body.includes(app.token));

  const tray = await rawRequest(P, { path: "/tray", headers: { ...host, Authorization: `Bearer ${app.token}` } });
  assert.equal(tray.headers["cache-control"], "no-store");
  const t = JSON.parse(tray.body);
  assert.deepEqual(
    { state: t.state, statusText: t.statusText, connectEnabled: t.connectEnabled, disconnectEnabled: t.disconnectEnabled, visible: t.visible },
    { state: "relay", statusText: "中继", connectEnabled: false, disconnectEnabled: true, visible: true },
  );
});
