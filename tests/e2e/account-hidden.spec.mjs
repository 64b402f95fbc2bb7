// The login code while nobody can see the page: the real `tavelune --serve`, the stand-in daemon,
// the local account service and headless Chromium, with the page's visibility switched by an init
// script; the requests counted are the ones the account service saw.
import { test } from "node:test";
import assert from "node:assert/strict";
import { daemonControl } from "./harness.mjs";
import {
  withApp,
  openPanel,
  count,
  shown,
  text,
  toasts,
  waitToast,
  waitTray,
  setHidden,
  switchableVisibility,
  NETWORK,
} from "./panel-support.mjs";
import { PASSWORD, accountServiceForSpec, codeOnPage, freshAccount, tickets } from "./account-support.mjs";

const svc = accountServiceForSpec();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const EMAIL = "hidden@example.test";
const boundNetwork = { ...NETWORK, authBound: true };

const requestCount = async () => (await svc.control({})).log.length;
const requestsSince = async (n) => (await svc.control({})).log.slice(n).map((e) => `${e.method} ${e.path}`);

async function signedInWithCode(app) {
  const page = await openPanel(app, { init: switchableVisibility });
  await page.evaluate(() => document.getElementById("page-settings").classList.remove("hidden"));
  await page.fill("#auth-email-input", EMAIL);
  await page.fill("#auth-password-input", PASSWORD);
  await page.press("#auth-password-input", "Enter");
  await waitToast(page, `已登录 ${EMAIL}，并以账号组网`);
  await page.waitForFunction(() => !document.getElementById("qr-box").classList.contains("hidden"), null, { timeout: 12_000 });
  return { page, code: await codeOnPage(page) };
}

test("hidden: the account service hears nothing while the daemon refresh keeps the tray current; a phone that joined meanwhile is announced on return", async (t) => {
  if (svc.skipped(t)) return;
  await freshAccount(svc, EMAIL);
  await withApp({ scene: { running: true, network: boundNetwork } }, async (app) => {
    const { page, code } = await signedInWithCode(app);
    const before = await requestCount();
    await sleep(4500);
    assert.ok((await requestsSince(before)).filter((r) => r.includes("pairing_tickets")).length >= 2, "polled while on screen");

    await setHidden(page, true);
    await sleep(500); // a read already on its way may still land
    const hiddenFrom = await requestCount();
    const statusCalls = count(page, "daemon_status");
    assert.notEqual((await app.tray()).state, "p2p");
    await daemonControl(app, { addPeer: { pathType: "p2p" } });
    await waitTray(app, (tray) => tray.state === "p2p");
    await sleep(12_000);
    assert.deepEqual(await requestsSince(hiddenFrom), [], "no request to the account service while hidden");
    assert.ok(count(page, "daemon_status") >= statusCalls + 2, "the daemon refresh keeps running");

    await svc.control({ redeem: { ticket: code.ticket, label: "Pixel <b>8</b>" } });
    await sleep(3000);
    assert.ok(!(await toasts(page)).some((x) => x.includes("已扫码接入")), "nothing is noticed while hidden");
    const shownAt = Date.now();
    const back = await requestCount();
    await setHidden(page, false);
    await waitToast(page, "Pixel <b>8</b> 已扫码接入", 3000);
    assert.ok(Date.now() - shownAt < 1500, `announced ${Date.now() - shownAt} ms after the return`);
    assert.equal(await text(page, "qr-hint"), "📱 Pixel <b>8</b> 已接入");
    assert.equal(await shown(page, "qr-box"), false);
    // The browser's CORS preflight may go first: the page itself has not read a ticket for a while.
    const onReturn = (await requestsSince(back)).filter((r) => !r.startsWith("OPTIONS "));
    assert.equal(onReturn[0], "GET /rest/v1/pairing_tickets", `read at once: ${onReturn}`);
  });
});

test("hidden past the ticket's expiry: nothing is renewed while hidden; on return the dead code never shows and a new one is drawn at once", async (t) => {
  if (svc.skipped(t)) return;
  await freshAccount(svc, EMAIL);
  await svc.control({ ticketLifetimeMs: 6_000 });
  try {
    await withApp({ scene: { running: true, network: boundNetwork } }, async (app) => {
      const { page, code } = await signedInWithCode(app);
      await setHidden(page, true);
      await sleep(500); // a renewal already on its way may still land
      const made = (await tickets(svc)).length;
      await sleep(10_000); // past the expiry, two refreshes
      assert.equal((await tickets(svc)).length, made, "no ticket created while hidden");

      await svc.control({ ticketLifetimeMs: null });
      const shownAt = Date.now();
      assert.equal(await setHidden(page, false), false, "the expired code is taken off before the page is drawn");
      await page.waitForFunction(() => !document.getElementById("qr-box").classList.contains("hidden"), null, { timeout: 3000 });
      const renewed = await codeOnPage(page);
      assert.ok(Date.now() - shownAt < 2000, `new code ${Date.now() - shownAt} ms after the return`);
      assert.notEqual(renewed.ticket, code.ticket);
      assert.equal((await tickets(svc)).at(-1).id, renewed.ticket);
      assert.ok(!(await toasts(page)).some((x) => x.includes("已扫码接入")));
    });
  } finally {
    await svc.control({ ticketLifetimeMs: null });
  }
});
