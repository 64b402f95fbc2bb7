// Shared by the panel's end-to-end specs: one app per test with its own HOME and console port, and
// a page that records its toasts, bridge calls and opened tabs.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { startApp, newPage, daemonControl } from "./harness.mjs";

// Screenshots of the home tab are taken only when asked for (they go outside the temp HOME).
export const SHOTS = process.env.PANEL_SHOTS_DIR || null;
// The network the stand-in starts with: its sample answer, shared with the unit tests.
export const NETWORK = JSON.parse(readFileSync(new URL("../fixtures/daemon/status-stopped.json", import.meta.url), "utf8")).network;

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One app per test, with the console on its own port so runs never meet on 3001. The console the
// manager starts outlives the app, so it is stopped through the app before the app ends.
// opts: daemon (false: none), scene (stand-in /__control changes), env (extra app environment).
export async function withApp(opts, body) {
  const consolePort = opts.consolePort ?? (await freePort());
  const env = { TAVELUNE_CONSOLE_PORT: String(consolePort), ...opts.env };
  const app = await startApp({ daemon: opts.daemon ?? true, env, files: opts.files });
  app.consolePort = consolePort;
  try {
    if (opts.scene) await daemonControl(app, opts.scene);
    await body(app);
  } finally {
    await app.call("cloudcli_stop").catch(() => {});
    await app.stop();
  }
}

// A page that records every toast, every bridge call and every tab it opens. `setup(page)` and
// `init(page)` run before the panel loads (routes, Playwright's fake clock, init scripts).
export async function openPanel(app, { setup, init } = {}) {
  const page = await newPage(app, { open: false });
  await page.setViewportSize({ width: 480, height: 760 });
  page.calls = [];
  page.opened = [];
  page.on("request", (r) => {
    const m = /\/ipc\/([^/?]+)$/.exec(new URL(r.url()).pathname);
    if (m) page.calls.push(decodeURIComponent(m[1]));
  });
  page.context().on("page", (p) => page.opened.push(p));
  await page.addInitScript(() => {
    window.__toasts = [];
    document.addEventListener("DOMContentLoaded", () => {
      const toast = document.getElementById("toast");
      new MutationObserver(() => {
        if (!toast.classList.contains("hidden") && toast.textContent) {
          const last = window.__toasts[window.__toasts.length - 1];
          if (last !== toast.textContent) window.__toasts.push(toast.textContent);
        }
      }).observe(toast, { childList: true, characterData: true, subtree: true, attributes: true });
    });
  });
  if (setup) await setup(page);
  if (init) await init(page);
  await page.goto(app.url);
  // Ready once the first daemon answer has been drawn: the status line stops being busy. Asked from
  // here, since a page on Playwright's fake clock runs no timer of its own.
  const drawn = () => page.evaluate(() => document.getElementById("status-text")?.getAttribute("aria-busy") === "false");
  for (const until = Date.now() + 30_000; !(await drawn()); ) {
    if (Date.now() > until) throw new Error("the panel drew no daemon answer within 30 s");
    await new Promise((r) => setTimeout(r, 50));
  }
  return page;
}

export const count = (page, name) => page.calls.filter((c) => c === name).length;
export const toasts = (page) => page.evaluate(() => window.__toasts);
export const text = (page, id) => page.locator(`#${id}`).textContent();
export const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).classList.contains("hidden"), id);

export async function waitText(page, id, want, timeout = 8000) {
  await page.waitForFunction(([i, w]) => document.getElementById(i)?.textContent === w, [id, want], { timeout });
}
export async function waitToast(page, want, timeout = 15000) {
  await page.waitForFunction((w) => window.__toasts.includes(w), want, { timeout });
}
export async function waitTray(app, pred, timeout = 8000) {
  const end = Date.now() + timeout;
  let t;
  while (Date.now() < end) {
    t = await app.tray();
    if (pred(t)) return t;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`tray never matched; last ${JSON.stringify(t)}`);
}
// Headless pages are always "visible": this init script lets a test hide and show the page (the
// state, and the event as the browser fires it). `setHidden` answers whether the login code was on
// screen right after the event, before anything was drawn.
export const switchableVisibility = (page) =>
  page.addInitScript(() => {
    let hidden = false;
    Object.defineProperty(Document.prototype, "visibilityState", { get: () => (hidden ? "hidden" : "visible") });
    Object.defineProperty(Document.prototype, "hidden", { get: () => hidden });
    window.__setHidden = (h) => {
      hidden = h;
      document.dispatchEvent(new Event("visibilitychange", { bubbles: true }));
      return !document.getElementById("qr-box").classList.contains("hidden");
    };
  });
export const setHidden = (page, hidden) => page.evaluate((h) => window.__setHidden(h), hidden);

export const lampColor = (page) => page.evaluate(() => getComputedStyle(document.getElementById("lamp")).backgroundColor);

export async function daemonRequests(app, path) {
  const res = await fetch(`${app.daemon.url}/__control`, { headers: { Authorization: `Bearer ${app.daemon.token}` } });
  const { log } = await res.json();
  return log.filter((e) => e.path === path).length;
}

