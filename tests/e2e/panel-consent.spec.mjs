// The settings tab end to end, the provider consent prompt: never on Linux, where nothing asks;
// where the system asks, once per boot at start-up, not again on the next load, and forced from
// its button.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { closeBrowser } from "./harness.mjs";
import { withApp, openPanel, count, toasts, shown, waitText, waitToast } from "./panel-support.mjs";
import { showSettings, answer, until, sleep } from "./settings-support.mjs";

after(closeBrowser);

test("consent: on Linux nothing asks, so start-up never prompts; where the system asks, once per boot, not again on the next load", async () => {
  // The real console manager on Linux: consent holds for the boot before any scan.
  await withApp({ scene: { network: null } }, async (app) => {
    const page = await openPanel(app);
    await until(() => count(page, "cloudcli_config") > 0, "the first console refresh");
    await sleep(1000);
    assert.equal(count(page, "cloudcli_scan"), 0);
    assert.deepEqual(await toasts(page), []);
    assert.equal(await shown(page, "provider-auth"), false);
    const cfg = (await app.call("cloudcli_config")).value;
    assert.ok(cfg.bootUUID && cfg.providerScanConsent === true && cfg.providerConsentBoot === cfg.bootUUID, JSON.stringify(cfg));
  });

  // A manager on a system that asks (macOS): the prompt at start-up, recorded by the scan.
  await withApp({ scene: { network: null } }, async (app) => {
    let granted = false;
    const config = () => ({
      ok: true,
      value: {
        cloudcli: { port: app.consolePort },
        providerScanConsent: granted,
        bootUUID: "boot-1",
        ...(granted ? { providerConsentBoot: "boot-1", providerConsentAskedBoot: "boot-1" } : {}),
        claudePath: "/usr/bin/claude",
      },
    });
    const setup = async (p) => {
      await answer(p, "cloudcli_config", config);
      await p.route("**/ipc/cloudcli_scan", (route) => {
        granted = true;
        return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, value: { granted: true } }) });
      });
    };
    const page = await openPanel(app, { setup });
    await waitToast(page, "授权完成，本次开机内不再询问");
    const seen = await toasts(page);
    assert.deepEqual(seen.slice(0, 2), ["每次重启后 macOS 需重新确认一次：请在系统弹窗点「允许」，本次开机内不再询问", "授权完成，本次开机内不再询问"]);
    assert.equal(count(page, "cloudcli_scan"), 1);
    await until(async () => !(await shown(page, "provider-auth")), "the hint to go once consent is recorded");

    const again = await openPanel(app, { setup });
    await until(() => count(again, "cloudcli_config") > 0, "the first console refresh");
    await sleep(1000);
    assert.equal(count(again, "cloudcli_scan"), 0);
  });

  // Not granted in this boot but asked already: the hint shows, start-up does not ask, the button does.
  await withApp({ scene: { network: null } }, async (app) => {
    const cfg = { cloudcli: { port: app.consolePort }, providerScanConsent: false, bootUUID: "boot-2", providerConsentAskedBoot: "boot-2", claudePath: null };
    let release;
    const held = new Promise((r) => (release = r));
    const page = await openPanel(app, {
      setup: async (p) => {
        await answer(p, "cloudcli_config", { ok: true, value: cfg });
        await p.route("**/ipc/cloudcli_scan", async (route) => {
          await held;
          await route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, value: { granted: false } }) });
        });
      },
    });
    await showSettings(page);
    await until(() => shown(page, "provider-auth"), "the authorisation hint");
    await sleep(500);
    assert.equal(count(page, "cloudcli_scan"), 0, "asked already in this boot");

    await page.click("#provider-auth-btn");
    await waitText(page, "provider-auth-btn", "等待系统授权…（请在系统弹窗点「允许」）");
    assert.equal(await page.locator("#provider-auth-btn").isDisabled(), true);
    release();
    await waitToast(page, "未完成授权——本次开机不再自动询问，可在设置页随时手动重试");
    await waitText(page, "provider-auth-btn", "授权读取更多配置…");
    assert.equal(await page.locator("#provider-auth-btn").isDisabled(), false);
    assert.equal(count(page, "cloudcli_scan"), 1);
  });
});
