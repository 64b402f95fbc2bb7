// The settings tab end to end, model providers: the list from what the real console manager finds
// on this machine, and configuration texts shown as text.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { closeBrowser } from "./harness.mjs";
import { withApp, openPanel, count, shown, waitText } from "./panel-support.mjs";
import { answer, consentGiven } from "./settings-support.mjs";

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

    // Nothing the system can see changed, so the next read is the 15-minute one.
    providers = [];
    await page.clock.runFor(910_000);
    await waitText(page, "provider-list", "未检测到模型接入配置。在终端用 ANTHROPIC_BASE_URL/AUTH_TOKEN 方式（或 cc-switch）配置后，重连一次即可自动识别。");
    assert.equal(await page.locator("#provider-list > div.muted").count(), 1);
  });
});
