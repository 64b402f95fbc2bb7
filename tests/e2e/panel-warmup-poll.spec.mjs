// The settings tab end to end, the folder warm-up's poll: Playwright's clock stands in for the
// real 5 s ticks.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { daemonControl, closeBrowser } from "./harness.mjs";
import { withApp, openPanel, toasts, waitText, waitToast, daemonRequests } from "./panel-support.mjs";
import { ALL_OK, asMac, showSettings, answer, consentGiven, sleep, countWarmups, tick } from "./settings-support.mjs";

after(closeBrowser);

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
