// The console tab end to end: tab switching, the peers table and diagnostics, and the daemon
// banners' install buttons. The services card has its own spec (panel-services.spec.mjs).
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { daemonControl, closeBrowser } from "./harness.mjs";
import { withApp, openPanel, count, toasts, text, shown, waitText, waitToast } from "./panel-support.mjs";
import { XSS, activeTabs, fakeAdminPrompt, sleep, tab, visiblePages, waitFor } from "./console-support.mjs";

after(closeBrowser);

test("tabs switch pages; the first console visit diagnoses once, every visit refreshes services", async () => {
  const scene = {
    running: true,
    peers: [
      { ipv4: "10.144.0.2", hostname: "iPhone", pathType: "p2p", latMs: 12 },
      { ipv4: "10.144.0.9", hostname: XSS, pathType: "<b>relay</b>", latMs: "<i>n/a</i>" },
      { ipv4: "10.144.0.10", hostname: "", pathType: "relay", latMs: null },
    ],
    discoverPorts: [],
    doctor: { easytierBinary: "2.4.5-standin <b>x</b>" },
  };
  await withApp({ scene }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "status-text", "P2P 直连");
    assert.deepEqual(await visiblePages(page), ["page-home"]);

    await tab(page, "details");
    assert.deepEqual(await visiblePages(page), ["page-details"]);
    assert.deepEqual(await activeTabs(page), ["details"]);
    const doctorWant = [
      "EasyTier 二进制：2.4.5-standin <b>x</b>",
      "组网进程：运行中",
      "",
      "中继实测延迟：",
      "  Hong Kong relay-hk.example.net：38 ms",
      "  Tokyo relay-tyo.example.net：61 ms",
      "  Frankfurt relay-fra.example.net：不可达",
    ].join("\n");
    await waitText(page, "doctor-body", doctorWant);
    assert.equal(await text(page, "btn-doctor"), "重新检测");

    // Peers: every value as text, markup included.
    const cells = await page.evaluate(() =>
      [...document.querySelectorAll("#peers-body tr")].map((r) => [...r.cells].map((c) => c.textContent)),
    );
    assert.deepEqual(cells, [
      ["10.144.0.2", "iPhone", "p2p", "12 ms"],
      ["10.144.0.9", XSS, "<b>relay</b>", "<i>n/a</i>"],
      ["10.144.0.10", "-", "relay", "-"],
    ]);
    assert.equal(await page.locator("#peers-body img, #peers-body b, #doctor-body b").count(), 0);
    assert.equal(await shown(page, "peers-empty"), false);

    await tab(page, "settings");
    assert.deepEqual(await visiblePages(page), ["page-settings"]);
    assert.deepEqual(await activeTabs(page), ["settings"]);
    // Off the console page nothing refreshes the services; entering it again does.
    const before = count(page, "daemon_services");
    await tab(page, "details");
    await waitFor("the services refresh on entry", () => count(page, "daemon_services") > before, 2000);
    await tab(page, "home");
    assert.deepEqual(await visiblePages(page), ["page-home"]);
    assert.deepEqual(await activeTabs(page), ["home"]);

    assert.equal(count(page, "daemon_doctor"), 1, "diagnostics run once per page life");
    assert.equal(count(page, "daemon_services_discover"), count(page, "daemon_services"));

    // The button runs them again; a failure keeps the report and shows the reason.
    await tab(page, "details");
    await daemonControl(app, { answers: { "/doctor": { status: 500, body: { error: "probe failed" } } } });
    await page.click("#btn-doctor");
    await waitToast(page, "daemon HTTP 500：probe failed");
    await waitText(page, "btn-doctor", "重新检测");
    assert.equal(await page.locator("#btn-doctor").isDisabled(), false);
    assert.equal(await text(page, "doctor-body"), doctorWant);

    // The peers table empties with the network.
    await daemonControl(app, { running: false });
    await waitFor("peers-empty", () => shown(page, "peers-empty"), 8000);
    assert.equal(await page.locator("#peers-body tr").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test("diagnostics wait until the daemon answers", async () => {
  const down = { "/status": { times: 1000, status: 503, body: { error: "down" } } };
  await withApp({ scene: { answers: down } }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "status-text", "daemon 未连接");
    await tab(page, "details");
    await waitFor("a services refresh", () => count(page, "daemon_services") === 1);
    assert.equal(await shown(page, "peers-empty"), true);
    await tab(page, "home");
    await sleep(300);
    assert.equal(count(page, "daemon_doctor"), 0);
    assert.equal(await text(page, "doctor-body"), "尚未检测。");

    await daemonControl(app, { answers: { "/status": null } });
    await waitText(page, "status-text", "未连接", 8000);
    await tab(page, "details");
    await waitFor("diagnostics", () => count(page, "daemon_doctor") === 1);
    await waitFor("the report", async () => (await text(page, "doctor-body")).startsWith("EasyTier 二进制："));
  });
});

test("install and upgrade: running texts, a cancelled run re-enables its button, the banners follow", async () => {
  const osa = fakeAdminPrompt();
  const down = { "/status": { times: 1000, status: 503, body: { error: "down" } } };
  try {
    await withApp({ scene: { answers: down }, env: { PATH: osa.PATH } }, async (app) => {
      writeFileSync(join(app.home, ".cancel"), "");
      // Consent already given in this boot, so the start-up prompt adds no toasts.
      assert.equal((await app.call("cloudcli_scan")).ok, true);
      const page = await openPanel(app);
      await waitFor("the install banner", () => shown(page, "daemon-banner"));
      let statusCalls = count(page, "daemon_status");
      await page.click("#btn-install-daemon");
      await waitText(page, "btn-install-daemon", "正在安装…（请在系统弹窗中输入密码）");
      assert.equal(await page.locator("#btn-install-daemon").isDisabled(), true);
      await waitToast(page, "已取消安装");
      await waitText(page, "btn-install-daemon", "安装后台服务（需管理员密码）");
      assert.equal(await page.locator("#btn-install-daemon").isDisabled(), false);
      await waitFor("a daemon refresh", () => count(page, "daemon_status") > statusCalls);
      assert.equal(await shown(page, "daemon-banner"), true);

      // The daemon is up but old: the upgrade succeeds and its banner goes at once.
      rmSync(join(app.home, ".cancel"));
      await daemonControl(app, { answers: { "/status": null }, version: "0.9.18" });
      await waitFor("the upgrade banner", () => shown(page, "daemon-upgrade-banner"));
      assert.equal(await shown(page, "daemon-banner"), false);
      assert.equal(await text(page, "daemon-cur-ver"), "0.9.18");
      await page.click("#btn-upgrade-daemon");
      await waitText(page, "btn-upgrade-daemon", "正在升级…（请在系统弹窗中输入密码）");
      await daemonControl(app, { version: "0.9.19" }); // what the installer did
      statusCalls = count(page, "daemon_status");
      await waitToast(page, "后台服务已升级");
      await waitFor("a daemon refresh", () => count(page, "daemon_status") > statusCalls);
      await waitFor("the banner hidden", async () => !(await shown(page, "daemon-upgrade-banner")));
      assert.equal(await text(page, "btn-upgrade-daemon"), "一键升级后台服务（需管理员密码）");
      assert.equal(await page.locator("#btn-upgrade-daemon").isDisabled(), false);
      assert.deepEqual(await toasts(page), ["已取消安装", "后台服务已升级"]);
    });
  } finally {
    osa.remove();
  }
});
