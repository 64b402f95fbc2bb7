// The panel's home tab end to end, status display: the real `tavelune --serve`, the stand-in daemon
// and the stand-in console manager under a temp HOME, in headless Chromium.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { daemonControl, closeBrowser } from "./harness.mjs";
import { SHOTS, withApp, openPanel, text, shown, waitText, waitTray, lampColor } from "./panel-support.mjs";

after(closeBrowser);

test("daemon unreachable at start: coral lamp, install banner, disabled button, tray error", async () => {
  await withApp({ daemon: false }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "status-text", "daemon 未连接");
    assert.equal(await lampColor(page), "rgb(255, 107, 74)");
    assert.equal(await shown(page, "daemon-banner"), true);
    assert.equal(await shown(page, "daemon-upgrade-banner"), false);
    assert.equal(await page.locator("#btn-connect").isDisabled(), true);
    assert.equal(await text(page, "btn-connect"), "连接");
    const tray = await waitTray(app, (t) => t.state === "error");
    assert.equal(tray.statusLine, "状态：daemon 未连接");
    assert.equal(tray.connectEnabled, false);
    assert.equal(tray.disconnectEnabled, false);
    if (SHOTS) await page.screenshot({ path: join(SHOTS, "panel-unreachable.png") });
  });
});

test("an older, newer or missing daemon version shows the upgrade banner", async () => {
  await withApp({ scene: { network: null } }, async (app) => {
    for (const [version, shownAs] of [["0.9.18", "0.9.18"], ["0.9.20", "0.9.20"], [null, "?"], ["0.9.19", null]]) {
      await daemonControl(app, { version });
      const page = await openPanel(app);
      await waitText(page, "status-text", "未连接");
      assert.equal(await shown(page, "daemon-upgrade-banner"), shownAs !== null, `version ${version}`);
      assert.equal(await shown(page, "daemon-banner"), false);
      if (shownAs !== null) {
        assert.equal(await text(page, "daemon-cur-ver"), shownAs);
        assert.equal(await text(page, "daemon-new-ver"), "0.9.19");
      }
      await page.context().close();
    }
  });
});

test("engine up without peers, then a relayed first peer and a later direct one; the tray follows", async () => {
  await withApp({ scene: { running: true } }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "status-text", "已组网，等待手机接入");
    assert.equal(await lampColor(page), "rgb(178, 106, 0)");
    assert.equal(await text(page, "status-sub"), "tavelune-demo · 0 个对端");
    assert.equal(await text(page, "net-link"), "—");
    assert.equal(await text(page, "btn-connect"), "断开");
    await waitTray(app, (t) => t.state === "connecting" && t.statusLine === "状态：已组网，等待手机接入" && t.disconnectEnabled);

    await daemonControl(app, { addPeer: { ipv4: "10.144.0.2", pathType: "relay", latMs: 85 }, activeRelay: null });
    await waitText(page, "status-text", "中继模式");
    assert.equal(await text(page, "net-link"), "Mac → 中继 → 手机｜端到端 85 ms");
    await waitTray(app, (t) => t.state === "relay");

    await daemonControl(app, { addPeer: { ipv4: "10.144.0.3", pathType: "p2p", latMs: 9 } });
    await waitText(page, "status-text", "P2P 直连");
    assert.equal(await text(page, "status-sub"), "tavelune-demo · 2 个对端");
    assert.equal(await text(page, "net-link"), "Mac → 中继 → 手机｜端到端 85 ms", "the link still describes the first peer");
    await waitTray(app, (t) => t.state === "p2p" && t.statusLine === "状态：P2P 直连");

    await daemonControl(app, { activeRelay: { name: "relay-hk", latMs: 38 } });
    await waitText(page, "net-link", "Mac → relay-hk（38 ms）→ 手机｜端到端 85 ms");
  });
});
