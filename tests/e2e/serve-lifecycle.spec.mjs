// How `tavelune --serve` starts, keeps calls independent, and ends. No browser here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { spawnSync } from "node:child_process";
import { startApp, daemonControl, APP } from "./harness.mjs";

// Reads /events until `count` events arrived; resolves once the stream is open.
function openEvents(app) {
  return new Promise((resolve, reject) => {
    const events = [];
    let waiters = [];
    const req = request({ host: "127.0.0.1", port: app.port, path: `/events?token=${app.token}` }, (res) => {
      let buf = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => {
        buf += chunk;
        let i;
        while ((i = buf.indexOf("\n\n")) >= 0) {
          const frame = buf.slice(0, i);
          buf = buf.slice(i + 2);
          const name = /^event: (.*)$/m.exec(frame)?.[1];
          const data = /^data: (.*)$/m.exec(frame)?.[1];
          if (name) events.push({ name, data: JSON.parse(data) });
          waiters = waiters.filter((w) => !w());
        }
      });
      resolve({
        headers: res.headers,
        events,
        until: (n) => new Promise((r) => { const w = () => events.length >= n && (r(events), true); if (!w()) waiters.push(w); }),
        close: () => req.destroy(),
      });
    });
    req.on("error", (e) => (e.code === "ECONNRESET" ? null : reject(e)));
    req.end();
  });
}

test("first line, port 0, and SIGINT / SIGTERM end with status 0", async () => {
  for (const signal of ["SIGINT", "SIGTERM"]) {
    const app = await startApp({ daemon: false });
    assert.match(app.url, /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{32,}$/);
    assert.ok(app.port > 0);
    app.process.kill(signal);
    assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, signal);
    await app.stop();
  }
});

test("two runs get different tokens", async () => {
  const a = await startApp({ daemon: false });
  const b = await startApp({ daemon: false });
  assert.notEqual(a.token, b.token);
  assert.notEqual(a.port, b.port);
  await a.stop();
  await b.stop();
});

test("a port in use is refused, not shared with the running server", async () => {
  const a = await startApp({ daemon: false });
  try {
    const b = spawnSync(APP, ["--serve", "--port", String(a.port)], {
      env: { ...process.env, HOME: a.home }, encoding: "utf8", timeout: 10_000,
    });
    assert.equal(b.status, 1, b.stderr);
    assert.equal(b.stdout, "");
    assert.match(b.stderr, /cannot listen on 127\.0\.0\.1:\d+/);
  } finally {
    await a.stop();
  }
});

test("a slow call blocks neither other calls nor events", async () => {
  const app = await startApp();
  try {
    await daemonControl(app, { delays: { "/connect": 3000 } });
    const stream = await openEvents(app);
    assert.equal(stream.headers["content-type"], "text/event-stream");
    assert.equal(stream.headers["cache-control"], "no-store");
    // More slow calls in flight than a small fixed pool would have threads.
    const slow = Array.from({ length: 12 }, () => app.call("daemon_connect"));
    await new Promise((r) => setTimeout(r, 300));
    const t0 = Date.now();
    const status = await app.call("daemon_status");
    assert.equal(status.ok, true, status.error);
    assert.equal((await app.trayAction("connect")).status, 200);
    const [ev] = await stream.until(1);
    assert.ok(Date.now() - t0 < 2000, `fast answers took ${Date.now() - t0} ms`);
    assert.deepEqual(ev, { name: "tray-action", data: "connect" });
    const results = await Promise.all(slow);
    assert.ok(results.every((r) => r.ok), JSON.stringify(results[0]));
    stream.close();
  } finally {
    await app.stop();
  }
});

test("the tray's quit answers, then ends the server with status 0", async () => {
  const app = await startApp({ daemon: false });
  const r = await app.trayAction("quit");
  assert.deepEqual(r, { status: 200, body: { ok: true } });
  assert.deepEqual(await app.waitForExit(), { code: 0, signal: null });
  await app.stop();
});

test("the headless tray starts grey, and hidden when the settings say so", async () => {
  const shown = await startApp({ daemon: false });
  const t = await shown.tray();
  await shown.stop();
  assert.deepEqual(t, {
    state: "offline", statusText: "未连接", statusLine: "状态：未连接",
    connectEnabled: true, disconnectEnabled: false, visible: true,
  });
  const hidden = await startApp({
    daemon: false,
    files: { ".tavelune/config.json": JSON.stringify({ appSettings: { trayVisible: false } }) },
  });
  const h = await hidden.tray();
  // update_tray still succeeds while hidden, and keeps it hidden.
  const r = await hidden.call("update_tray", { state: "p2p", statusText: "直连", connected: true, daemonOk: true });
  const after = await hidden.tray();
  await hidden.stop();
  assert.equal(h.visible, false);
  assert.deepEqual(r, { ok: true, value: null });
  assert.deepEqual([after.state, after.visible, after.disconnectEnabled], ["p2p", false, true]);
});
