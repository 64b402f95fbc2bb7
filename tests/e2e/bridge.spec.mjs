// The page's bridge in an ordinary browser tab against the real `tavelune --serve`. Uses only the
// bridge (window.__tavelune), not the panel's content.
import { test, before, after, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { startApp, newPage, daemonControl, closeBrowser } from "./harness.mjs";

let app;
let page;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
  await closeBrowser();
});
beforeEach(async () => {
  page = await newPage(app);
  await page.waitForFunction(() => window.__tavelune !== undefined);
});
afterEach(async () => {
  // The panel in the page keeps calling; one page at a time.
  await page.context().close();
  await daemonControl(app, { reset: true });
});

const invoke = (name, args) =>
  page.evaluate(
    ([n, a]) =>
      window.__tavelune.invoke(n, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error, type: typeof error }),
      ),
    [name, args],
  );

test("the token leaves the address bar for sessionStorage and survives a reload", async () => {
  assert.equal(page.url(), `${app.origin}/`);
  assert.equal(await page.evaluate(() => window.__tavelune.transport()), "serve");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("tavelune.serve-token")), app.token);
  await page.reload();
  await page.waitForFunction(() => window.__tavelune !== undefined);
  assert.deepEqual(await invoke("daemon_status", {}).then((r) => r.ok), true);
  assert.equal(await page.evaluate(() => window.__tavelune.getVersion()), "0.9.19");
});

test("a call round-trips through the dispatcher to the stand-in daemon", async () => {
  await daemonControl(app, { running: true, addPeer: { pathType: "relay" } });
  const status = await invoke("daemon_status", {});
  assert.equal(status.ok, true, status.error);
  assert.equal(status.value.easytier.running, true);
  assert.equal(status.value.peers[0].pathType, "relay");

  // The tray model itself is checked without a page (the panel pushes its own status too).
  const tray = await invoke("update_tray", { state: "relay", statusText: "中继连接", connected: true, daemonOk: true });
  assert.deepEqual(tray, { ok: true, value: null });
});

test("failures reject with exactly the command's message string", async () => {
  // Decoding failure, the same text the raw call gets.
  const bad = await invoke("daemon_service_unmount", { localPort: 65536 });
  const raw = await app.call("daemon_service_unmount", { localPort: 65536 });
  assert.equal(bad.ok, false);
  assert.equal(bad.type, "string");
  assert.equal(bad.error, raw.error);
  assert.match(bad.error, /^invalid args .*localPort.*daemon_service_unmount/);

  // A body failure with the daemon's own message.
  // Every connect fails meanwhile, whoever calls it (the panel may connect by itself).
  await daemonControl(app, { answers: { "/connect": { times: 1000, status: 500, body: { error: "relay unreachable" } } } });
  const failed = await invoke("daemon_connect", {});
  const rawFailed = await app.call("daemon_connect", {});
  assert.equal(failed.ok, false);
  assert.equal(failed.error, rawFailed.error);
  assert.ok(failed.error.length > 0);

  const missing = await invoke("Daemon_Status", {});
  assert.equal(missing.ok, false);
  assert.match(missing.error, /not found/);
});

test("a tray choice reaches the page as a tray-action event", async () => {
  await page.evaluate(async () => {
    window.__got = [];
    await window.__tavelune.listen("tray-action", (p) => window.__got.push(p));
  });
  assert.equal((await app.trayAction("connect")).status, 200);
  assert.equal((await app.trayAction("disconnect")).status, 200);
  assert.equal((await app.trayAction("open")).status, 200);
  await page.waitForFunction(() => window.__got.length >= 2, null, { timeout: 5000 });
  await new Promise((r) => setTimeout(r, 200)); // nothing else may follow ("open" sends nothing)
  assert.deepEqual(await page.evaluate(() => window.__got), ["connect", "disconnect"]);
});

test("openUrl: allowed schemes open a new tab, others are refused with a message", async () => {
  const context = page.context();
  await context.route("https://example.com/**", (r) => r.fulfill({ body: "elsewhere", contentType: "text/plain" }));
  const popup = context.waitForEvent("page");
  await page.evaluate(() => window.__tavelune.openUrl("HTTPS://example.com/console"));
  const tab = await popup;
  await tab.waitForLoadState().catch(() => {});
  assert.equal(tab.url(), "https://example.com/console");
  // noopener: the new tab has no handle on the panel.
  assert.equal(await tab.evaluate(() => window.opener), null);

  for (const url of ["file:///etc/passwd", "javascript:alert(1)", " https://example.com", "--flag", "smb://h/s"]) {
    const r = await page.evaluate(
      (u) => window.__tavelune.openUrl(u).then(() => "opened", (e) => e),
      url,
    );
    assert.equal(r, "not allowed to open this address: only http:, https:, mailto: and tel: addresses are allowed", url);
  }
  assert.equal(context.pages().length, 2);
});
