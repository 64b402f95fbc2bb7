// Accessibility of the panel: axe-core on every tab in the states a user meets (no daemon, connected
// and signed out, connected and signed in), the tab bar as a keyboard-driven tablist, the status
// line as a quiet live region and keyboard-only focus rings.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { daemonControl } from "./harness.mjs";
import { withApp, openPanel, waitToast, NETWORK } from "./panel-support.mjs";
import { PASSWORD, accountServiceForSpec, codeOnPage, freshAccount } from "./account-support.mjs";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const TABS = ["home", "details", "settings"];
const EMAIL = "a11y@example.test";

const svc = accountServiceForSpec();

// axe goes in as an init script: the page's Content-Security-Policy would refuse a script tag.
const openWithAxe = (app) => openPanel(app, { init: (page) => page.addInitScript({ path: AXE }) });

async function seriousViolations(page) {
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
  });
}

async function auditTabs(page, state) {
  for (const tab of TABS) {
    await page.click(`#tab-${tab}`);
    await page.waitForFunction((t) => !document.getElementById(`page-${t}`).classList.contains("hidden"), tab);
    assert.deepEqual(await seriousViolations(page), [], `${state}, tab ${tab}`);
  }
}

test("axe: no serious or critical violation on any tab without a daemon", async () => {
  await withApp({ daemon: false }, async (app) => {
    const page = await openWithAxe(app);
    await page.waitForFunction(() => !document.getElementById("daemon-banner").classList.contains("hidden"));
    await auditTabs(page, "no daemon");
    // axe takes a placeholder for a name, but it is gone once something is typed: each input has its own.
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll("input")].filter((i) => i.labels.length === 0 && !i.getAttribute("aria-label")).map((i) => i.id),
    );
    assert.deepEqual(unnamed, []);
  });
});

test("axe: connected, signed out (the sign-in gate) and then signed in (the login code)", async (t) => {
  if (svc.skipped(t)) return;
  await freshAccount(svc, EMAIL);
  await withApp({ scene: { running: true, network: NETWORK, addPeer: {} } }, async (app) => {
    const page = await openWithAxe(app);
    await page.waitForFunction(() => !document.getElementById("qr-gate").classList.contains("hidden"));
    await auditTabs(page, "connected, signed out");

    await page.click("#tab-home");
    await page.fill("#home-email", EMAIL);
    await page.fill("#home-password", PASSWORD);
    await page.click("#btn-home-login");
    await waitToast(page, `已登录 ${EMAIL}，手机扫码即可连接`);
    await page.waitForFunction(() => !document.getElementById("qr-box").classList.contains("hidden"), null, { timeout: 12_000 });
    const code = await codeOnPage(page);
    const label = await page.getAttribute("#qr-canvas", "aria-label");
    assert.match(label, /登录二维码/);
    assert.ok(code.ticket && !label.includes(code.ticket), "the code's text alternative never carries the ticket");
    await auditTabs(page, "connected, signed in");
  });
});

test("tablist: roles, arrows, Home/End and a single Tab stop", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    const page = await openPanel(app);
    const bar = () =>
      page.evaluate(() => {
        const tabs = [...document.querySelectorAll("#tabs [role=tab]")];
        const at = (attr) => tabs.map((t) => t.getAttribute(attr)).join(" ");
        return {
          selected: tabs.filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.dataset.tab).join(" "),
          tabindex: at("tabindex"),
          focused: document.activeElement?.dataset?.tab ?? document.activeElement?.id ?? null,
          visible: [...document.querySelectorAll("[role=tabpanel]")].filter((p) => !p.classList.contains("hidden")).map((p) => p.id).join(" "),
          controls: at("aria-controls"),
          labelledBy: [...document.querySelectorAll("[role=tabpanel]")].map((p) => p.getAttribute("aria-labelledby")).join(" "),
          list: document.getElementById("tabs").getAttribute("role"),
        };
      });

    const start = await bar();
    assert.equal(start.list, "tablist");
    assert.equal(start.controls, "page-home page-details page-settings");
    assert.equal(start.labelledBy, "tab-home tab-details tab-settings");
    assert.deepEqual([start.selected, start.tabindex, start.visible], ["home", "0 -1 -1", "page-home"]);

    await page.keyboard.press("Tab");
    assert.equal((await bar()).focused, "home", "the first Tab stop is the selected tab");

    const steps = [
      ["ArrowRight", "details", "-1 0 -1"],
      ["ArrowRight", "settings", "-1 -1 0"],
      ["ArrowRight", "home", "0 -1 -1"],
      ["ArrowLeft", "settings", "-1 -1 0"],
      ["Home", "home", "0 -1 -1"],
      ["End", "settings", "-1 -1 0"],
      ["ArrowLeft", "details", "-1 0 -1"],
    ];
    for (const [key, tab, tabindex] of steps) {
      await page.keyboard.press(key);
      const got = await bar();
      assert.deepEqual([got.selected, got.focused, got.tabindex, got.visible], [tab, tab, tabindex, `page-${tab}`], key);
    }

    // Entering a tab by key does what a click does: the console tab runs its first diagnostics.
    await page.waitForFunction(() => document.getElementById("doctor-body").textContent !== "尚未检测。");

    // Tab leaves the bar for the page; Shift+Tab comes back to the selected tab, not the first one.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.closest("#tabs")), null);
    await page.keyboard.press("Shift+Tab");
    assert.equal((await bar()).focused, "details");

    // A click keeps the same bookkeeping.
    await page.click("#tab-settings");
    const clicked = await bar();
    assert.deepEqual([clicked.selected, clicked.tabindex, clicked.visible], ["settings", "-1 -1 0", "page-settings"]);
  });
});

test("focus rings show for the keyboard only; the status line is a live region written only on change", async () => {
  await withApp({ scene: { network: null } }, async (app) => { // no network: no connect at start-up
    const page = await openPanel(app);
    const ring = (id) => page.evaluate((i) => {
      const cs = getComputedStyle(document.getElementById(i));
      return `${cs.outlineStyle} ${cs.outlineWidth} ${cs.outlineColor}`;
    }, id);
    const RING = "solid 2px rgb(17, 17, 17)";

    await page.click("#tab-settings");
    await page.click("#btn-login"); // empty fields: a toast, nothing else
    assert.match(await ring("btn-login"), /^none /, "a click shows no ring");
    const byKey = [
      ["auth-password-input", "Tab", "btn-login"],
      ["tray-visible-toggle", "Shift+Tab", "autostart-toggle"],
      ["tab-settings", "ArrowLeft", "tab-details"],
    ];
    for (const [from, key, to] of byKey) {
      await page.focus(`#${from}`);
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => document.activeElement.id), to);
      assert.equal(await ring(to), RING, `keyboard focus on #${to}`);
    }

    assert.equal(await page.getAttribute("#status-text", "role"), "status");
    // A live region is read out on every write, so unchanged refreshes must not touch it.
    await page.evaluate(() => {
      const el = document.getElementById("status-text");
      window.__statusWrites = [];
      new MutationObserver(() => window.__statusWrites.push(el.textContent)).observe(el, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    assert.equal(await page.textContent("#status-text"), "未连接");
    await new Promise((r) => setTimeout(r, 11_000)); // two daemon refreshes
    assert.deepEqual(await page.evaluate(() => window.__statusWrites), [], "unchanged refreshes wrote nothing");
    await daemonControl(app, { running: true, network: NETWORK });
    await page.waitForFunction(() => document.getElementById("status-text").textContent === "已组网，等待手机接入", null, { timeout: 20_000 });
    assert.deepEqual(await page.evaluate(() => window.__statusWrites), ["已组网，等待手机接入"]);
  });
});
