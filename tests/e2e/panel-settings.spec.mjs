// The settings tab end to end, desktop toggles and telemetry: the real settings file, tray and
// console manager under a temp HOME.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { closeBrowser } from "./harness.mjs";
import { withApp, openPanel, count, toasts, waitToast } from "./panel-support.mjs";
import { showSettings, answer, bodiesOf, until, checked, consentGiven, sleep } from "./settings-support.mjs";

after(closeBrowser);

test("desktop toggles: loaded at start, one key per change, the messages, the tray follows; a failed change puts the box back", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    await consentGiven(app);
    assert.equal((await app.call("app_settings_set", { autostart: false })).ok, true);
    let sets;
    const page = await openPanel(app, { setup: (p) => void (sets = bodiesOf(p, "app_settings_set")) });
    await showSettings(page);
    await until(async () => !(await checked(page, "autostart-toggle")), "the stored autostart=false");
    assert.equal(await checked(page, "tray-visible-toggle"), true);
    assert.equal(await checked(page, "auto-open-console-toggle"), true);

    await page.click("#tray-visible-toggle");
    await waitToast(page, "菜单栏圆点已隐藏：从「应用程序」再次打开可唤回本面板");
    assert.equal((await app.tray()).visible, false);
    await page.click("text=开机自动启动（登录后静默驻留，不弹窗）");
    await waitToast(page, "已开启开机自动启动");
    await page.click("#tray-visible-toggle");
    await waitToast(page, "菜单栏圆点已显示");
    assert.equal((await app.tray()).visible, true);
    assert.deepEqual(sets, [{ trayVisible: false }, { autostart: true }, { trayVisible: true }]);
    const stored = JSON.parse(readFileSync(join(app.home, ".tavelune", "config.json"), "utf8"));
    assert.deepEqual(stored.appSettings, { autostart: true, trayVisible: true });

    // The file cannot be replaced while a folder sits in its place.
    const file = join(app.home, ".tavelune", "config.json");
    rmSync(file);
    mkdirSync(join(file, "blocker"), { recursive: true });
    const loads = count(page, "app_settings_get");
    await page.click("#auto-open-console-toggle");
    await until(async () => (await toasts(page)).length > 3, "the failure message");
    const failure = (await toasts(page)).at(-1);
    assert.ok(failure !== "已关闭连接后自动打开控制台" && failure.length > 0, failure);
    await until(() => count(page, "app_settings_get") > loads, "the settings reload");
    await until(async () => await checked(page, "auto-open-console-toggle"), "the box to go back");
    assert.equal(await page.locator("#auto-open-console-toggle").isDisabled(), false);
    assert.deepEqual(page.errors.filter((e) => !e.startsWith("Failed to load resource")), []);
  });
});

test("telemetry: the change and its message; the box survives the next console refresh; a failure flips it back", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    await consentGiven(app);
    const page = await openPanel(app, { setup: (p) => p.clock.install() });
    let answered = 0;
    page.on("response", (r) => r.url().endsWith("/ipc/cloudcli_config") && answered++);
    await until(() => answered > 0, "the first console read", 30_000);
    await showSettings(page);
    await page.click("#telemetry-toggle");
    await waitToast(page, "已开启遥测，感谢支持");
    // The next refresh that reads the configuration has answered.
    const before = answered;
    await page.clock.runFor(10_000);
    await until(() => answered > before, "the next console refresh", 30_000);
    await sleep(500);
    assert.equal(await checked(page, "telemetry-toggle"), true);
    assert.equal((await app.call("cloudcli_config")).value.telemetryOptIn, true);

    await answer(page, "set_telemetry", { ok: false, error: "遥测设置写入失败" });
    await page.click("#telemetry-toggle");
    await waitToast(page, "遥测设置写入失败");
    assert.equal(await checked(page, "telemetry-toggle"), true, "flipped back to on");
    assert.ok(!(await toasts(page)).includes("已关闭遥测"));
  });
});
