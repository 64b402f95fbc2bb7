// The settings tab end to end, model providers: the list from the real console manager's scan of
// this machine, texts shown as text, and the once-per-boot consent prompt.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { closeBrowser } from "./harness.mjs";
import { withApp, openPanel, count, toasts, shown, waitText, waitToast } from "./panel-support.mjs";
import { showSettings, answer, until, consentGiven, sleep } from "./settings-support.mjs";

after(closeBrowser);

test("provider list from this machine's settings: badges, host and token preview as code, the full token never shown", async () => {
  const token = "sk-ant-shell-0123456789abcdef";
  const files = {
    ".claude/settings.json": JSON.stringify({
      env: { ANTHROPIC_BASE_URL: "https://relay.example.net/v1", ANTHROPIC_AUTH_TOKEN: "sk-relay-abcdefghijkl", ANTHROPIC_MODEL: "opus" },
    }),
  };
  // A PATH without any claude command on it; the build ships its own Node.js.
  const env = { ANTHROPIC_BASE_URL: "https://api.example.com", ANTHROPIC_AUTH_TOKEN: token, ANTHROPIC_MODEL: "", PATH: "/usr/bin:/bin" };
  await withApp({ scene: { network: null }, files, env }, async (app) => {
    await consentGiven(app);
    const page = await openPanel(app);
    await page.waitForSelector("#provider-list .provider-row", { state: "attached" });
    const rows = await page.$$eval("#provider-list .provider-row", (els) =>
      els.map((e) => ({
        text: e.innerText,
        label: e.querySelector("b").textContent,
        badges: [...e.querySelectorAll(".badge")].map((b) => b.className + ":" + b.textContent),
        code: [...e.querySelectorAll("code")].map((c) => c.textContent),
      })),
    );
    assert.deepEqual(rows.map((r) => [r.label, r.badges, r.code[0]]), [
      ["终端环境变量", ["badge:终端环境"], "api.example.com"],
      ["Claude Code 设置", ["badge default:默认", "badge:Claude 配置"], "relay.example.net"],
    ]);
    assert.match(rows[0].text, / · 默认模型 · /);
    assert.match(rows[1].text, / · opus · /);
    for (const r of rows) assert.ok(r.code[1].length > 0 && r.code[1].length < 12, r.code[1]);
    const answered = JSON.stringify((await app.call("cloudcli_config")).value);
    assert.ok(!answered.includes(token) && !answered.includes("sk-relay-abcdefghijkl"), "the manager never hands out a whole token");
    assert.equal(await shown(page, "claude-missing"), true, "no claude command on PATH");
    assert.equal(await shown(page, "provider-auth"), false);
  });
});

test("a provider label holding <b> shows as text; no providers shows the hint block", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    await consentGiven(app);
    let providers = [{ label: "<b>x</b>", source: "cc-switch", isDefault: false, host: "<i>h</i>", model: "m&m", tokenPreview: '"t"' }];
    const config = () => ({ ok: true, value: { cloudcli: { port: app.consolePort }, providers, claudePath: "/usr/bin/claude" } });
    const page = await openPanel(app, { setup: async (p) => (await p.clock.install(), answer(p, "cloudcli_config", config)) });
    await page.waitForSelector("#provider-list .provider-row", { state: "attached" });
    const row = await page.$eval("#provider-list .provider-row", (e) => ({ b: e.querySelectorAll("b").length, i: e.querySelectorAll("i").length, text: e.textContent }));
    assert.deepEqual(row, { b: 1, i: 0, text: '<b>x</b> cc-switch<i>h</i> · m&m · "t"' });
    assert.equal(await shown(page, "claude-missing"), false);

    providers = [];
    await page.clock.runFor(10_000);
    await waitText(page, "provider-list", "未检测到模型接入配置。在终端用 ANTHROPIC_BASE_URL/AUTH_TOKEN 方式（或 cc-switch）配置后，重连一次即可自动识别。");
    assert.equal(await page.locator("#provider-list > div.muted").count(), 1);
  });
});

test("consent: asked at start-up once per boot, not again on the next load; forced from the button though asked", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    const page = await openPanel(app);
    await waitToast(page, "授权完成，本次开机内不再询问");
    const seen = await toasts(page);
    assert.deepEqual(seen.slice(0, 2), ["每次重启后 macOS 需重新确认一次：请在系统弹窗点「允许」，本次开机内不再询问", "授权完成，本次开机内不再询问"]);
    assert.equal(count(page, "cloudcli_scan"), 1);
    const cfg = (await app.call("cloudcli_config")).value;
    assert.ok(cfg.bootUUID && cfg.providerConsentAskedBoot === cfg.bootUUID && cfg.providerConsentBoot === cfg.bootUUID, JSON.stringify(cfg));
    await until(async () => !(await shown(page, "provider-auth")), "the hint to go once consent is recorded");

    const again = await openPanel(app);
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
