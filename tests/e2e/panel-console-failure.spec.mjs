// A console start that fails stays in sight: the CloudCLI row and the console page say what failed
// and what to do after the toast has gone and through later refreshes, and the retry beside it
// starts the console with the network left up. The start fails because another program holds the
// console's port, as a user's machine can have it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { join } from "node:path";
import { closeBrowser } from "./harness.mjs";
import { tab } from "./console-support.mjs";
import { SHOTS, withApp, openPanel, count, text, shown, waitText, waitToast, daemonRequests } from "./panel-support.mjs";

after(closeBrowser);

test("a failed auto-start stays in the CloudCLI row and on the console page until the retry starts the console, network untouched", async () => {
  const squatter = createServer((s) => s.destroy());
  await new Promise((r) => squatter.listen(0, "127.0.0.1", r));
  const port = squatter.address().port;
  const line = `CloudCLI 控制台无法启动：端口 ${port} 已被占用（请关闭占用该端口的程序后重试）`;
  try {
    await withApp({ scene: { running: true }, consolePort: port }, async (app) => {
      const page = await openPanel(app);
      await waitToast(page, "CloudCLI 自动启动失败：" + line, 20_000);

      // The toast goes after 5 s, and a console refresh (every 10 s) follows; the row keeps the line.
      const refreshes = count(page, "cloudcli_status");
      await page.waitForFunction(() => document.getElementById("toast").classList.contains("hidden"), null, { timeout: 8000 });
      const end = Date.now() + 14_000;
      while (count(page, "cloudcli_status") <= refreshes && Date.now() < end) await new Promise((r) => setTimeout(r, 200));
      assert.ok(count(page, "cloudcli_status") > refreshes, "no later console refresh happened");
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await text(page, "cloud-state"), line);
      assert.equal(await shown(page, "cloud-retry"), true);
      assert.equal(await page.locator("#cloud-retry").isDisabled(), false);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, "panel-console-failed.png"), fullPage: true });

      await tab(page, "details");
      assert.equal(await shown(page, "console-failure"), true);
      assert.equal(await text(page, "console-failure-text"), line);
      if (SHOTS) await page.screenshot({ path: join(SHOTS, "panel-console-failed-tab.png") });

      // The other program goes; the retry on the console page starts the console alone.
      await new Promise((r) => squatter.close(r));
      const disconnects = await daemonRequests(app, "/disconnect");
      const connects = await daemonRequests(app, "/connect");
      const starts = count(page, "cloudcli_start");
      await page.click("#console-failure-retry");
      await waitToast(page, "CloudCLI 已启动", 20_000);
      await waitText(page, "cloud-state", "运行中 ✓", 15_000);
      assert.equal(count(page, "cloudcli_start"), starts + 1);
      assert.equal(count(page, "daemon_disconnect") + count(page, "daemon_connect"), 0);
      assert.equal(await daemonRequests(app, "/disconnect"), disconnects);
      assert.equal(await daemonRequests(app, "/connect"), connects);
      assert.equal(await shown(page, "console-failure"), false);
      assert.equal(await shown(page, "cloud-retry"), false);
      assert.equal(await text(page, "btn-connect"), "断开");
    });
  } finally {
    squatter.close();
  }
});
