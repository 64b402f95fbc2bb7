// Shared by the settings-tab specs: showing the page, a macOS user agent, canned command answers,
// and small waits.
import assert from "node:assert/strict";

export const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
export const ALL_OK = "文件夹访问授权：桌面 ✓ · 文稿 ✓ · 下载 ✓";
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The settings page is shown directly: switching tabs belongs to the tab bar.
export async function showSettings(page) {
  await page.evaluate(() => {
    for (const s of document.querySelectorAll("section.page")) s.classList.toggle("hidden", s.id !== "page-settings");
  });
}

export const asMac = (page) =>
  page.addInitScript((ua) => Object.defineProperty(Navigator.prototype, "userAgent", { get: () => ua }), MAC_UA);

// Answers one command from the page with a fixed value (or failure), as serve mode would.
export function answer(page, name, reply) {
  return page.route(`**/ipc/${name}`, (route) =>
    route.fulfill({ contentType: "application/json", body: JSON.stringify(typeof reply === "function" ? reply() : reply) }),
  );
}

export function bodiesOf(page, name) {
  const bodies = [];
  page.on("request", (r) => {
    if (r.url().endsWith(`/ipc/${name}`)) bodies.push(JSON.parse(r.postData()));
  });
  return bodies;
}

export async function until(pred, what, timeout = 8000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await pred()) return;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

export const checked = (page, id) => page.locator(`#${id}`).isChecked();

// Asked and granted for this boot already, so start-up shows no consent prompt.
export async function consentGiven(app) {
  assert.equal((await app.call("cloudcli_scan")).ok, true);
}

// Warm-up answers the page has received.
export function countWarmups(page) {
  page.warmups = 0;
  page.on("requestfinished", (r) => {
    if (r.url().endsWith("/ipc/daemon_tcc_warmup")) page.warmups += 1;
  });
}

// One poll tick: advance the page's clock 5 s and, when a re-check is due, wait until the page has
// its answer (a tick during a running warm-up would only join it).
export async function tick(page, expectCall) {
  const before = page.warmups;
  await page.clock.runFor(5000);
  if (expectCall) await until(() => page.warmups > before, "a poll re-check");
  await sleep(50);
}
