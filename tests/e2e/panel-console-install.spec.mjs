// The first connect that installs the console, as the user sees it: the step, its share and the
// time so far under the button, the CloudCLI row and the tray's line, until the console runs; and
// an install that fails, named by its step and log. The real manager installs with a fake npm
// (tests/manager/js/fake-npm-cli.js) that pauses half-way through the download.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { daemonControl, closeBrowser } from "./harness.mjs";
import { SHOTS, NETWORK, withApp, openPanel, text, shown, waitText, waitToast, waitTray } from "./panel-support.mjs";

after(closeBrowser);

const fakeNpm = new URL("../manager/js/fake-npm-cli.js", import.meta.url).pathname;

// A bin folder with the fake npm and stand-ins for the build tools, and the environment the
// manager needs to install the console with them.
function installEnv(extra = {}) {
  const dir = mkdtempSync(join(tmpdir(), "tvl-install-e2e-"));
  const bin = join(dir, "bin");
  mkdirSync(bin);
  symlinkSync(fakeNpm, join(bin, "npm"));
  for (const t of ["c++", "make", "python3"]) symlinkSync("/bin/true", join(bin, t));
  const env = {
    TAVELUNE_CONSOLE: "cloudcli",
    PATH: `${bin}:/usr/bin:/bin`,
    FAKE_NPM_LOG: join(dir, "npm.log"),
    FAKE_REPORT: join(dir, "report.json"),
    FAKE_NPM_PAUSE_MS: "5000",
    ...extra,
  };
  return { env, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// The app with that environment and the panel open, not connected yet; the user connects, and
// body(app, page) follows the install that begins.
async function connectWithInstall(extra, body) {
  const box = installEnv(extra);
  try {
    await withApp({ scene: { network: null }, env: box.env }, async (app) => {
      const page = await openPanel(app);
      await waitText(page, "status-text", "未连接");
      await daemonControl(app, { network: NETWORK });
      await page.click("#btn-connect");
      await body(app, page);
    });
  } finally {
    box.cleanup();
  }
}

const stepLine = (page) => text(page, "install-step");

test("a first connect shows the install as it runs: step, share, time so far, the CloudCLI row and the tray", async () => {
  await connectWithInstall({}, async (app, page) => {
    // Half-way through the download, npm pauses: the share it logged so far is shown.
    await page.waitForFunction(() => /^第 1\/3 步：下载软件包 \d+% · 已用 \d:\d\d（首次连接需要几分钟）$/.test(
      document.getElementById("install-step")?.textContent ?? ""), null, { timeout: 15_000 });
    assert.equal(await shown(page, "install-progress"), true);
    assert.equal(await text(page, "btn-connect"), "正在安装 CloudCLI…");
    assert.match(await text(page, "cloud-state"), /^安装中：下载软件包 \d+%$/);
    const share = Number(/(\d+)%/.exec(await stepLine(page))[1]);
    assert.ok(share > 0 && share < 100, `share ${share}`);
    assert.equal(await page.locator("#install-bar").evaluate((b) => b.value), share);
    await waitTray(app, (t) => t.statusLine === "状态：正在安装 CloudCLI…");
    // A console that does not answer yet gets no ticket on any address the page shows.
    assert.doesNotMatch(await text(page, "net-url"), /ticket=/);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "panel-console-installing.png") });

    // The time runs on in the page between the manager's lines.
    const seconds = (line) => {
      const [, m, s] = /已用 (\d+):(\d\d)/.exec(line);
      return Number(m) * 60 + Number(s);
    };
    const first = seconds(await stepLine(page));
    await page.waitForFunction((f) => {
      const m = /已用 (\d+):(\d\d)/.exec(document.getElementById("install-step")?.textContent ?? "");
      return m && Number(m[1]) * 60 + Number(m[2]) >= f + 2;
    }, first, { timeout: 5_000 });

    await waitToast(page, "已连接，手机可以接入了", 30_000);
    await waitText(page, "btn-connect", "断开");
    assert.equal(await shown(page, "install-progress"), false);
    assert.equal(await text(page, "cloud-state"), "运行中 ✓");
    await waitTray(app, (t) => t.statusLine === "状态：已组网，等待手机接入");
  });
});

test("an install that fails names its step, what to do and the log, in the CloudCLI row too, and leaves no progress behind", async () => {
  const failing = { FAKE_NPM_FAIL: "rebuild", FAKE_NPM_CODE: "ENOSPC", FAKE_NPM_PAUSE_MS: "0" };
  await connectWithInstall(failing, async (app, page) => {
    const log = join(app.home, ".tavelune", "cloudcli-install.log");
    const failure = `CloudCLI 安装失败（编译原生模块）：磁盘空间不足（请清理磁盘空间后重试；详见 ${log}）`;
    await waitToast(page, failure, 30_000);
    await waitText(page, "btn-connect", "断开");
    assert.equal(await text(page, "cloud-state"), failure);
    assert.equal(await shown(page, "cloud-retry"), true);
    assert.equal(await shown(page, "install-progress"), false);
    assert.doesNotMatch(await text(page, "cloud-state"), /安装中/);
    await waitTray(app, (t) => t.statusLine !== "状态：正在安装 CloudCLI…");
  });
});
