// The settings tab end to end, folder-access warm-up: silent at start-up and from the button (a
// failure code with and without hint), and the Full Disk Access card.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { daemonControl, closeBrowser } from "./harness.mjs";
import { withApp, openPanel, toasts, text, shown, waitText, waitToast, daemonRequests } from "./panel-support.mjs";
import { ALL_OK, asMac, showSettings, answer, until, consentGiven, sleep } from "./settings-support.mjs";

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
