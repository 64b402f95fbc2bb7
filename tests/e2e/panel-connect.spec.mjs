// The panel's connect and disconnect flows end to end, from the button and from the tray menu, and
// the one-time console auto-start. Each test gets its own app and HOME, so the first console start
// (which generates the admin password) and the page's one-time steps are fresh every time.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { daemonControl, closeBrowser } from "./harness.mjs";
import {
  SHOTS,
  NETWORK,
  withApp,
  openPanel,
  count,
  toasts,
  text,
  shown,
  waitText,
  waitToast,
  waitTray,
  daemonRequests,
} from "./panel-support.mjs";

after(closeBrowser);

// A console address with a ticket as the manager mints them.
const ticketAddress = (app) =>
  new RegExp(`^http://(localhost|127\\.0\\.0\\.1):${app.consolePort}/api/auth/auto\\?ticket=[A-Za-z0-9_-]{43}$`);

// A tab opened on a console address ended on the stand-in console's page, signed in.
async function signedIn(tab, app) {
  await tab.waitForURL(new RegExp(`^http://[^/]+:${app.consolePort}/$`), { timeout: 10_000 });
  await tab.waitForLoadState("domcontentloaded");
  assert.match(await tab.textContent("body"), /已登录/);
}

test("a connect whose join fails shows the error and starts nothing else", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    // Consent already given in this boot, so the start-up prompt stays quiet.
    assert.equal((await app.call("cloudcli_scan")).ok, true);
    const page = await openPanel(app);
    await waitText(page, "status-text", "未连接");
    await daemonControl(app, {
      network: NETWORK,
      answers: { "/connect": { body: { ok: false, error: "relay unreachable", hint: "check the network" } } },
    });
    await page.click("#btn-connect");
    await waitToast(page, "组网失败：relay unreachable（check the network）");
    await waitText(page, "btn-connect", "连接");
    assert.equal(await page.locator("#btn-connect").isDisabled(), false);
    assert.equal(await text(page, "status-text"), "未连接");
    assert.equal(count(page, "cloudcli_start"), 0);
    assert.equal(count(page, "cloudcli_scan"), 0);
    assert.equal(page.opened.length, 0);
    assert.deepEqual(await toasts(page), ["组网失败：relay unreachable（check the network）"]);
  });
});

test("a user connect: labels, console started, first password, local console opened in a new tab", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "status-text", "未连接");
    await daemonControl(app, { network: NETWORK, delays: { "/connect": 1500 } });
    await page.click("#btn-connect");
    await waitText(page, "btn-connect", "连接中…");
    assert.equal(await text(page, "status-text"), "连接中…");
    assert.equal(await page.locator("#btn-connect").isDisabled(), true);
    await waitTray(app, (t) => t.state === "connecting" && t.statusLine === "状态：连接中…");
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "panel-connecting.png") });

    await waitText(page, "btn-connect", "正在启动 CloudCLI…");
    await waitToast(page, "已连接，手机可以接入了");
    await waitText(page, "btn-connect", "断开");
    assert.equal(await text(page, "status-text"), "已组网，等待手机接入");
    assert.equal(await text(page, "cloud-state"), "运行中 ✓");

    // The first start generated the admin password: shown once, in the notice.
    const pw = JSON.parse(readFileSync(join(app.home, ".tavelune", "cloudcli.json"), "utf8"));
    assert.equal(await shown(page, "first-pw"), true);
    assert.equal(await text(page, "first-pw-value"), pw.adminPassword);
    assert.equal(await text(page, "admin-pw"), "••••••••••");
    await page.click("#pw-toggle");
    assert.equal(await text(page, "admin-pw"), pw.adminPassword);
    assert.equal(await text(page, "pw-toggle"), "隐藏");

    // Auto-open is on by default: one new tab on the local console with the auto-login ticket.
    const deadline = Date.now() + 5000;
    while (page.opened.length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.equal(page.opened.length, 1);
    // Its ticket signed the tab in (and is spent); the card shows a fresh one, never the state's.
    await signedIn(page.opened[0], app);
    assert.equal(pw.autoLoginToken, undefined);
    assert.match(await text(page, "local-url"), ticketAddress(app));
    assert.equal(count(page, "daemon_connect"), 1);
    assert.equal(count(page, "cloudcli_start"), 1);

    await daemonControl(app, { addPeer: { pathType: "p2p", latMs: 12 } });
    await waitText(page, "status-text", "P2P 直连");
    await waitTray(app, (t) => t.state === "p2p" && t.disconnectEnabled && !t.connectEnabled);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "panel-connected-p2p.png") });

    await page.click("#first-pw-dismiss");
    assert.equal(await shown(page, "first-pw"), false);
  });
});

test("with auto-open off a user connect opens no tab; the automatic connect at start-up never does", async () => {
  await withApp({}, async (app) => {
    // Network configured, engine stopped: the page connects once by itself.
    const page = await openPanel(app);
    await waitText(page, "status-text", "已组网，等待手机接入", 15000);
    await waitToast(page, "已连接，手机可以接入了");
    await waitText(page, "btn-connect", "断开");
    assert.equal(count(page, "daemon_connect"), 1);
    assert.equal(page.opened.length, 0);

    assert.deepEqual((await app.call("app_settings_set", { autoOpenConsole: false })).ok, true);
    const page2 = await openPanel(app);
    await waitText(page2, "btn-connect", "断开");
    await page2.click("#btn-connect");
    await waitToast(page2, "已断开");
    await waitText(page2, "btn-connect", "连接");
    await page2.click("#btn-connect");
    await waitToast(page2, "已连接，手机可以接入了");
    await waitText(page2, "btn-connect", "断开");
    assert.equal(page2.opened.length + page.opened.length, 0);
    assert.equal(count(page2, "daemon_connect"), 1, "the second page found the network running and did not connect itself");

    // The local address in the card still opens on a click.
    await waitText(page2, "cloud-state", "运行中 ✓");
    // A config read that met the other page's start minted no ticket; the next tick mints one.
    const want = ticketAddress(app);
    await page2.waitForFunction(([src, flags]) => new RegExp(src, flags).test(document.getElementById("local-url")?.textContent ?? ""),
      [want.source, want.flags], { timeout: 15000 });
    assert.match(await text(page2, "local-url"), want);
    await page2.click("#local-url");
    const end = Date.now() + 5000;
    while (page2.opened.length === 0 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
    assert.equal(page2.opened.length, 1);
    await signedIn(page2.opened[0], app);
  });
});

test("disconnect when the console stop fails still leaves the network and ends with 已断开", async () => {
  await withApp({ scene: { running: true } }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "cloud-state", "运行中 ✓", 15000);
    await waitText(page, "btn-connect", "断开");
    // Break the manager's stop: its pid file becomes a folder it cannot remove. The console it
    // started is then ended here, by its pid.
    const pidFile = join(app.home, ".tavelune", "cloudcli.pid");
    const { pid } = JSON.parse(readFileSync(pidFile, "utf8"));
    rmSync(pidFile);
    mkdirSync(pidFile);
    try {
      const before = await daemonRequests(app, "/disconnect");
      await page.click("#btn-connect");
      await waitText(page, "btn-connect", "断开中…");
      await waitToast(page, "已断开");
      const seen = await toasts(page);
      const stopFailure = seen.find((t) => t.startsWith("停止 CloudCLI："));
      assert.ok(stopFailure, JSON.stringify(seen));
      assert.equal(seen[seen.length - 1], "已断开");
      assert.equal(await daemonRequests(app, "/disconnect"), before + 1);
      await waitText(page, "status-text", "未连接");
      await waitText(page, "btn-connect", "连接");
      await waitTray(app, (t) => t.state === "offline" && t.connectEnabled && !t.disconnectEnabled);
    } finally {
      rmSync(pidFile, { recursive: true, force: true });
      try {
        process.kill(pid, "SIGTERM");
      } catch {}
    }
  });
});

test("pressing connect twice quickly starts one connect", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "status-text", "未连接");
    await daemonControl(app, { network: NETWORK, delays: { "/connect": 800 } });
    await page.click("#btn-connect");
    await page.click("#btn-connect", { force: true }).catch(() => {});
    await app.trayAction("connect"); // the menu shares the same guard
    await waitToast(page, "已连接，手机可以接入了");
    await waitText(page, "btn-connect", "断开");
    assert.equal(count(page, "daemon_connect"), 1);
    assert.equal(await daemonRequests(app, "/connect"), 1);
    assert.equal(count(page, "cloudcli_start"), 1);
  });
});

test("the console auto-start runs once, even when it fails", async () => {
  // Something else holds the console's port, so the start cannot succeed.
  const squatter = createServer((s) => s.destroy());
  await new Promise((r) => squatter.listen(0, "127.0.0.1", r));
  try {
    await withApp({ scene: { running: true }, consolePort: squatter.address().port }, async (app) => {
      const page = await openPanel(app);
      await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith("CloudCLI 自动启动失败：")), null, {
        timeout: 20000,
      });
      assert.equal(count(page, "cloudcli_start"), 1);
      const refreshes = count(page, "cloudcli_status");
      // Let at least one more console refresh (every 10 s) go by.
      const end = Date.now() + 14000;
      while (count(page, "cloudcli_status") <= refreshes && Date.now() < end) await new Promise((r) => setTimeout(r, 200));
      assert.ok(count(page, "cloudcli_status") > refreshes, "no later console refresh happened");
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(count(page, "cloudcli_start"), 1);
      assert.equal(await page.locator("#btn-connect").isDisabled(), false);
    });
  } finally {
    squatter.close();
  }
});

test("tray actions start the connect (opening the console) and the disconnect", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "status-text", "未连接");
    await waitTray(app, (t) => t.state === "offline" && t.connectEnabled);
    await daemonControl(app, { network: NETWORK });
    const r = await app.trayAction("connect");
    assert.ok(r.status >= 200 && r.status < 300, JSON.stringify(r));
    await waitToast(page, "已连接，手机可以接入了");
    await waitText(page, "btn-connect", "断开");
    await waitTray(app, (t) => t.state === "connecting" && t.disconnectEnabled);
    const end = Date.now() + 5000;
    while (page.opened.length === 0 && Date.now() < end) await new Promise((res) => setTimeout(res, 100));
    assert.equal(page.opened.length, 1, "a connect from the menu counts as the user's");

    await app.trayAction("disconnect");
    await waitToast(page, "已断开");
    await waitText(page, "status-text", "未连接");
    await waitTray(app, (t) => t.state === "offline" && t.connectEnabled && !t.disconnectEnabled);
    assert.equal(count(page, "cloudcli_stop"), 1);
    assert.equal(await daemonRequests(app, "/disconnect"), 1);
  });
});
