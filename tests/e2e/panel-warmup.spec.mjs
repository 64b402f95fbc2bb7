// The settings tab end to end, folder-access warm-up: silent at start-up, from the button, and the
// 5 s poll with Playwright's clock standing in for real minutes; the Full Disk Access card.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { daemonControl, closeBrowser } from "./harness.mjs";
import { withApp, openPanel, toasts, text, shown, waitText, waitToast, daemonRequests } from "./panel-support.mjs";
import { ALL_OK, asMac, showSettings, answer, until, consentGiven, sleep, countWarmups, tick } from "./settings-support.mjs";

after(closeBrowser);

test("warm-up at start-up is silent: the state line without a toast, nothing at all for a failure", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    await consentGiven(app);
    const page = await openPanel(app);
    await waitText(page, "tcc-warmup-state", ALL_OK);
    assert.equal(await shown(page, "tcc-warmup-state"), true);
    await sleep(500);
    assert.deepEqual(await toasts(page), []);
    assert.equal(await shown(page, "fda-card"), false, "no Full Disk Access outside macOS");

    await daemonControl(app, { warmup: { error: "console_offline" } });
    const second = await openPanel(app);
    await until(async () => (await daemonRequests(app, "/tcc-warmup")) >= 2, "the second warm-up");
    await sleep(500);
    assert.equal(await shown(second, "tcc-warmup-state"), false);
    assert.deepEqual(await toasts(second), []);
  });
});

test("warm-up from the button: busy label, success toast; a failure code without hint in the line and the toast", async () => {
  await withApp({ scene: { network: null, delays: { "/tcc-warmup": 800 } } }, async (app) => {
    await consentGiven(app);
    const page = await openPanel(app, { setup: asMac });
    await showSettings(page);
    assert.equal(await shown(page, "fda-card"), true);
    await waitText(page, "tcc-warmup-state", ALL_OK);

    await page.click("#tcc-warmup-btn");
    await waitText(page, "tcc-warmup-btn", "正在预热…（如出现系统弹窗请点「允许」）");
    assert.equal(await page.locator("#tcc-warmup-btn").isDisabled(), true);
    await waitToast(page, "桌面 / 文稿 / 下载均已授权，手机远程建项目不再弹窗");
    await waitText(page, "tcc-warmup-btn", "预热文件夹访问授权");

    await daemonControl(app, { warmup: { error: "console_offline" } });
    await page.click("#tcc-warmup-btn");
    await waitToast(page, "控制台未运行，无法预热");
    assert.equal(await text(page, "tcc-warmup-state"), "控制台未运行，无法预热");

    await daemonControl(app, { warmup: { hint: "请先连接" } });
    await page.click("#tcc-warmup-btn");
    await waitToast(page, "请先连接");
    assert.equal(await text(page, "tcc-warmup-state"), "请先连接");

    await answer(page, "open_fda_settings", { ok: false, error: "无法打开系统设置" });
    await page.click("#fda-open");
    await waitToast(page, "无法打开系统设置");
  });
});

test("a pending folder starts the 5 s poll; it stops once nothing is pending", async () => {
  const pending = { Desktop: "ok", Documents: "ok", Downloads: "pending" };
  await withApp({ scene: { network: null, warmup: { domains: pending } } }, async (app) => {
    await consentGiven(app);
    const page = await openPanel(app, { setup: async (p) => (countWarmups(p), await asMac(p), p.clock.install()) });
    await showSettings(page);
    await waitText(page, "tcc-warmup-state", "文件夹访问授权：桌面 ✓ · 文稿 ✓ · 下载：待允许（请看系统弹窗）");
    await waitToast(page, "macOS 正在询问文件夹访问权限：请在系统弹窗点「允许」");

    await tick(page, true);
    await daemonControl(app, { warmup: { domains: { ...pending, Downloads: "ok" } } });
    await tick(page, true);
    await waitText(page, "tcc-warmup-state", ALL_OK);
    const calls = await daemonRequests(app, "/tcc-warmup");
    for (let i = 0; i < 3; i++) await tick(page, false);
    await sleep(300);
    assert.equal(await daemonRequests(app, "/tcc-warmup"), calls, "the poll stopped");
    assert.ok(!(await toasts(page)).includes("桌面 / 文稿 / 下载均已授权，手机远程建项目不再弹窗"), "no success toast from the poll");
  });
});

test("a folder that stays pending is re-checked 24 times, then the poll stops", async () => {
  await withApp({ scene: { network: null, warmup: { domains: { Desktop: "pending" } } } }, async (app) => {
    await consentGiven(app);
    const page = await openPanel(app, {
      setup: async (p) => {
        countWarmups(p);
        await p.clock.install();
        // Canned console answers keep the 48 simulated refreshes cheap.
        await answer(p, "cloudcli_status", { ok: true, value: { running: false, healthy: false, needsSetup: false } });
        await answer(p, "cloudcli_config", { ok: true, value: { cloudcli: { port: app.consolePort }, claudePath: null } });
      },
    });
    await waitToast(page, "macOS 正在询问文件夹访问权限：请在系统弹窗点「允许」");
    const start = await daemonRequests(app, "/tcc-warmup");
    for (let i = 0; i < 24; i++) await tick(page, true);
    assert.equal(await daemonRequests(app, "/tcc-warmup"), start + 24);
    for (let i = 0; i < 3; i++) await tick(page, false);
    await sleep(300);
    assert.equal(await daemonRequests(app, "/tcc-warmup"), start + 24);
    assert.equal((await toasts(page)).filter((t) => t.startsWith("macOS 正在询问")).length, 1, "the poll itself says nothing");
  });
});
