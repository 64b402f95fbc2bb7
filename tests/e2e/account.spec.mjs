// Account sign-in and the login QR code end to end: the real `tavelune --serve`, the stand-in
// daemon, the local account service (PGlite) and headless Chromium.
import { test } from "node:test";
import assert from "node:assert/strict";
import { daemonControl } from "./harness.mjs";
import { withApp, openPanel, shown, text, waitText, waitToast, toasts, count, NETWORK } from "./panel-support.mjs";
import { PASSWORD, apiLog, accountServiceForSpec, codeOnPage, freshAccount, tickets } from "./account-support.mjs";

const svc = accountServiceForSpec();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EMAIL = "owner@example.test";
const boundNetwork = { ...NETWORK, authBound: true };

// The settings card, shown beside the home page (the tab bar is not what these tests are about).
const showSettings = (page) => page.evaluate(() => document.getElementById("page-settings").classList.remove("hidden"));

async function signInFromSettings(page, email = EMAIL, password = PASSWORD) {
  await showSettings(page);
  await page.fill("#auth-email-input", `  ${email} `);
  await page.fill("#auth-password-input", password);
  await page.press("#auth-password-input", "Enter");
}

async function waitForCode(page, timeout = 12_000) {
  await page.waitForFunction(() => !document.getElementById("qr-box").classList.contains("hidden"), null, { timeout });
  return codeOnPage(page);
}

const latestTicket = async () => (await tickets(svc)).at(-1);
// Script errors only: Chromium also logs every HTTP error answer the tests provoke.
const pageErrors = (page) => page.errors.filter((e) => !/^Failed to load resource/.test(e));

test("signed out and connected: the gate with its mosaic pulses once; signing in there shows the code", async (t) => {
  if (svc.skipped(t)) return;
  await freshAccount(svc, EMAIL, { telemetry_opt_in: true });
  await withApp({ scene: { running: true } }, async (app) => {
    const page = await openPanel(app);
    await page.evaluate(() => {
      window.__pulses = 0;
      const gate = document.getElementById("qr-gate");
      new MutationObserver((list) => {
        for (const m of list) if (!m.oldValue?.split(" ").includes("pulse") && gate.classList.contains("pulse")) window.__pulses++;
      }).observe(gate, { attributes: true, attributeOldValue: true, attributeFilter: ["class"] });
    });
    await page.waitForFunction(() => !document.getElementById("qr-gate").classList.contains("hidden"));
    assert.equal(await shown(page, "qr-box"), false);
    assert.equal(await shown(page, "qr-hint"), false);
    const darkPixels = await page.evaluate(() => {
      const d = document.getElementById("qr-mosaic").getContext("2d").getImageData(0, 0, 240, 240).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 128) n++;
      return n;
    });
    assert.ok(darkPixels > 10_000, `mosaic drawn (${darkPixels} dark pixels)`);
    await sleep(6000); // a refresh later the gate stays still
    assert.ok((await page.evaluate(() => window.__pulses)) <= 1);

    // Empty password: a message and no call; the e-mail field ignores Enter.
    await page.fill("#home-email", EMAIL);
    await page.press("#home-email", "Enter");
    await page.click("#btn-home-login");
    await waitToast(page, "请输入邮箱和密码");
    await page.fill("#home-password", "wrong");
    await page.press("#home-password", "Enter");
    await waitToast(page, "登录失败：邮箱或密码不正确");
    assert.equal((await apiLog(svc, "/auth/v1/token")).filter((e) => e.method === "POST").length, 1);

    await page.fill("#home-password", PASSWORD);
    await page.click("#btn-home-login");
    await waitToast(page, `已登录 ${EMAIL}，手机扫码即可连接`);
    assert.equal(await text(page, "btn-home-login"), "登录");
    const code = await waitForCode(page);
    const ticket = await latestTicket();
    assert.deepEqual(code, { ticket: ticket.id, deviceId: NETWORK.deviceId });
    assert.equal(await shown(page, "qr-gate"), false);
    assert.equal(await shown(page, "auth-done"), true);
    assert.equal(await text(page, "auth-email"), EMAIL);
    for (const call of ["daemon_bind_auth", "daemon_disconnect", "daemon_connect"]) assert.equal(count(page, call), 1, call);
    // The account's telemetry choice wins over the local one.
    assert.equal(count(page, "set_telemetry"), 1);
    assert.equal((await app.call("cloudcli_config")).value.telemetryOptIn, true);
    assert.ok(!(await toasts(page)).includes("已切换到账号网络"));
    assert.deepEqual(pageErrors(page), []);
  });
});

test("the code follows the device id, is renewed before expiry, and gives way to the joined notice", async (t) => {
  if (svc.skipped(t)) return;
  await freshAccount(svc, EMAIL, { telemetry_opt_in: "yes" });
  // The first ticket lives 20 s, so its renewal comes within the test.
  await svc.control({ ticketLifetimeMs: 20_000 });
  await withApp({ scene: { running: true, network: { ...boundNetwork, deviceId: null } } }, async (app) => {
    const page = await openPanel(app);
    await signInFromSettings(page);
    await waitToast(page, `已登录 ${EMAIL}，并以账号组网`);
    assert.equal(count(page, "set_telemetry"), 0, "a non-boolean account value is ignored");
    const first = await waitForCode(page);
    assert.equal(first.deviceId, null);
    await svc.control({ ticketLifetimeMs: null });

    await daemonControl(app, { network: { ...boundNetwork, deviceId: "dev-2" } });
    await sleep(5500);
    assert.deepEqual(await codeOnPage(page), { ticket: first.ticket, deviceId: "dev-2" });

    // From 3 s before its expiry the next refresh issues a new ticket; the old one is no longer polled.
    const expiresAt = Date.parse((await tickets(svc)).find((x) => x.id === first.ticket).expiresAt);
    let renewed;
    while (Date.now() < expiresAt + 6000) {
      renewed = await codeOnPage(page).catch(() => null);
      if (renewed && renewed.ticket !== first.ticket) break;
      await sleep(250);
    }
    assert.notEqual(renewed?.ticket, first.ticket);
    assert.ok(Date.now() >= expiresAt - 3000 - 500, "not renewed early");
    assert.equal(renewed.deviceId, "dev-2");
    const readsOf = async (id) =>
      (await apiLog(svc, "/rest/v1/pairing_tickets")).filter((e) => e.method === "GET" && e.query.includes(id)).length;
    const oldReads = await readsOf(first.ticket);
    await sleep(4500);
    assert.equal(await readsOf(first.ticket), oldReads, "the old ticket is no longer polled");
    assert.ok((await readsOf(renewed.ticket)) > 0, "the new one is");

    // The phone redeems it: within 2 s the notice (markup shown as text), 15 s later a new code.
    await svc.control({ redeem: { ticket: renewed.ticket, label: "Pixel <b>8</b>" } });
    const redeemedAt = Date.now();
    await waitText(page, "qr-hint", "📱 Pixel <b>8</b> 已接入", 4000);
    assert.ok(Date.now() - redeemedAt <= 2600, `${Date.now() - redeemedAt} ms`);
    assert.equal(await shown(page, "qr-box"), false);
    await waitToast(page, "Pixel <b>8</b> 已扫码接入");
    assert.equal(await page.locator("#qr-hint b").count(), 0);
    await sleep(12_000);
    assert.equal(await shown(page, "qr-box"), false, "quiet for 15 s");
    const next = await waitForCode(page, 10_000);
    assert.notEqual(next.ticket, renewed.ticket);
    assert.deepEqual(pageErrors(page), []);
  });
});

test("automatic binding once, sign-out keeps the network and brings the gate back", async (t) => {
  if (svc.skipped(t)) return;
  await freshAccount(svc, EMAIL);
  await withApp({ scene: { network: null } }, async (app) => {
    const page = await openPanel(app);
    // Signed in while the engine is stopped: no rejoin during sign-in.
    await signInFromSettings(page);
    await waitToast(page, `已登录 ${EMAIL}，并以账号组网`);
    assert.equal(count(page, "daemon_disconnect"), 0);
    await daemonControl(app, { running: true, network: { ...NETWORK, authBound: false } });
    await waitToast(page, "已切换到账号网络", 10_000);
    assert.equal(count(page, "daemon_bind_auth"), 2);
    assert.equal(count(page, "daemon_disconnect"), 1);
    await waitForCode(page);
    // Unbound again: no second automatic binding, the code stays.
    await daemonControl(app, { network: { ...NETWORK, authBound: false } });
    await sleep(5500);
    assert.equal(count(page, "daemon_bind_auth"), 2);
    assert.equal(await shown(page, "qr-box"), true);

    await page.evaluate(() => (document.getElementById("home-password").value = "typed"));
    const disconnects = count(page, "daemon_disconnect");
    await showSettings(page);
    await page.click("#btn-logout");
    await waitToast(page, "已退出登录（组网配置保留，重新登录即可恢复）");
    await page.waitForFunction(() => !document.getElementById("qr-gate").classList.contains("hidden"));
    assert.equal(await shown(page, "qr-box"), false);
    assert.equal(await page.inputValue("#home-password"), "");
    assert.equal(await shown(page, "auth-form"), true);
    assert.equal(count(page, "daemon_disconnect"), disconnects);
    assert.equal((await app.call("daemon_status")).value.easytier.running, true);
    assert.deepEqual(pageErrors(page), []);
  });
});

test("a failing or hanging account service changes only the hint and toast texts", async (t) => {
  if (svc.skipped(t)) return;
  await freshAccount(svc, EMAIL);
  await withApp({ scene: { running: true, network: boundNetwork } }, async (app) => {
    const page = await openPanel(app);
    await svc.control({ failAll: true });
    await signInFromSettings(page);
    await waitToast(page, "登录失败：邮箱或密码不正确");
    await svc.control({ failAll: false, failNextTicket: "quota exceeded", ticketLifetimeMs: 8000 });
    await signInFromSettings(page);
    await waitText(page, "qr-hint", "登录票据创建失败：Error: quota exceeded", 10_000);
    await waitForCode(page); // retried at the next refresh

    // No message from the service at the renewal: 未知错误.
    await svc.control({ failNextTicket: true, ticketLifetimeMs: null });
    await waitText(page, "qr-hint", "登录票据创建失败：Error: 未知错误", 15_000);
    await page.waitForFunction(() => !document.getElementById("qr-box").classList.contains("hidden") &&
      document.getElementById("qr-hint").classList.contains("hidden"), null, { timeout: 12_000 });
    const ok = await codeOnPage(page);

    // Reads failing: a redeemed ticket is noticed only once reads work again.
    await svc.control({ failReads: true, redeem: { ticket: ok.ticket, label: "" } });
    await sleep(4500);
    assert.equal(await shown(page, "qr-box"), true);
    await svc.control({ failReads: false });
    await waitText(page, "qr-hint", "📱 手机 已接入", 4000);

    // A hanging service: the panel keeps refreshing and at most one creation is in flight.
    await svc.control({ hang: true });
    const inserts = (await svc.control({})).counts.ticketInserts;
    const statusCalls = count(page, "daemon_status");
    await sleep(17_000); // past the joined notice and a few refreshes
    assert.ok(count(page, "daemon_status") >= statusCalls + 3, "refreshes go on");
    const held = (await svc.control({})).counts.held;
    assert.ok(held <= 2, `${held} requests held`);
    await waitText(page, "qr-hint", "登录票据创建失败：Error: 账号服务无响应", 12_000);
    await svc.control({ hang: false });
    await waitForCode(page, 12_000);
    assert.ok((await svc.control({})).counts.ticketInserts - inserts <= 3);
    assert.deepEqual(pageErrors(page), []);
  });
});

test("started signed in: the code waits neither for the console nor for a refresh, and the gate never shows", async (t) => {
  if (svc.skipped(t)) return;
  await freshAccount(svc, EMAIL);
  await withApp({ scene: { running: true, network: boundNetwork } }, async (app) => {
    const page = await openPanel(app, {
      init: (p) =>
        p.addInitScript(() => {
          // How many daemon status answers had come when the code first showed; whether the gate ever did.
          window.__gateShown = false;
          document.addEventListener("DOMContentLoaded", () => {
            const box = document.getElementById("qr-box");
            const gate = document.getElementById("qr-gate");
            new MutationObserver(() => {
              if (!gate.classList.contains("hidden")) window.__gateShown = true;
              if (!box.classList.contains("hidden") && window.__callsAtCode === undefined) window.__callsAtCode = performance.getEntriesByType("resource").filter((r) => r.name.endsWith("/ipc/daemon_status")).length;
            }).observe(box.parentElement, { attributes: true, subtree: true });
          });
        }),
    });
    await signInFromSettings(page);
    await waitForCode(page);

    // The next start: the console's state never comes (its Node.js runs stand for a slow one), and
    // the stored sign-in is near its expiry, so reading it renews the token first and the account
    // is known only after the daemon's status.
    let release;
    const consoleHeld = new Promise((r) => (release = r));
    const heldCalls = [];
    await page.route(/\/ipc\/cloudcli_(status|config)$/, async (route) => {
      heldCalls.push(route.request().url());
      await consoleHeld;
      await route.continue().catch(() => {});
    });
    await page.route(/\/auth\/v1\/token\?grant_type=refresh_token/, async (route) => {
      await sleep(1500);
      await route.continue().catch(() => {});
    });
    await page.evaluate(() => {
      for (const k of Object.keys(localStorage)) {
        const v = JSON.parse(localStorage.getItem(k));
        if (v?.refresh_token && v.expires_at) localStorage.setItem(k, JSON.stringify({ ...v, expires_at: Math.floor(Date.now() / 1000) + 30 }));
      }
    });
    const refreshes = (await apiLog(svc, "/auth/v1/token")).length;
    try {
      await page.reload();
      const code = await waitForCode(page, 15_000);
      assert.equal(code.deviceId, NETWORK.deviceId);
      assert.equal((await latestTicket()).id, code.ticket);
      assert.ok((await apiLog(svc, "/auth/v1/token")).length > refreshes, "the token was renewed on the way");
      for (let i = 0; i < 50 && heldCalls.length === 0; i++) await sleep(100);
      assert.ok(heldCalls.length >= 1, "the console's state is asked for all the same");
      assert.equal(await page.evaluate(() => window.__callsAtCode), 1, "drawn after the first daemon status, not a later refresh");
      assert.equal(await page.evaluate(() => window.__gateShown), false);
    } finally {
      release();
    }
    assert.deepEqual(pageErrors(page), []);
  });
});
