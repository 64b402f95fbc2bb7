// The console tab end to end: tab switching, the peers table, services with mount and unmount,
// diagnostics, the 4-second services refresh, and the daemon banners' install buttons.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { daemonControl, closeBrowser } from "./harness.mjs";
import { withApp, openPanel, count, toasts, text, shown, waitText, waitToast } from "./panel-support.mjs";

after(closeBrowser);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const XSS = '<img src=x onerror="window.__pwned=1">';

async function waitFor(what, pred, timeout = 8000) {
  const end = Date.now() + timeout;
  while (!(await pred())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const visiblePages = (page) =>
  page.evaluate(() => [...document.querySelectorAll("section.page")].filter((s) => !s.classList.contains("hidden")).map((s) => s.id));
const activeTabs = (page) =>
  page.evaluate(() => [...document.querySelectorAll("#tabs .tab.active")].map((t) => t.dataset.tab));
const tab = (page, name) => page.click(`#tabs .tab[data-tab="${name}"]`);
const rowTexts = (page, id) =>
  page.evaluate((i) => [...document.querySelectorAll(`#${i} .svc-row`)].map((r) => r.firstChild.textContent), id);

// A fake osascript on PATH: it takes a moment (the password dialog), then succeeds, or reports a
// cancelled dialog when $HOME/.cancel exists.
function fakeOsascript() {
  const dir = mkdtempSync(join(tmpdir(), "tavelune-osascript-"));
  const file = join(dir, "osascript");
  writeFileSync(
    file,
    '#!/bin/sh\nsleep 1\nif [ -e "$HOME/.cancel" ]; then\n  echo "execution error: User canceled. (-128)" >&2\n  exit 1\nfi\nexit 0\n',
  );
  chmodSync(file, 0o755);
  return { dir, PATH: `${dir}:${process.env.PATH}`, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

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

test("the services refresh ticks only on the console page, with the document shown and the daemon up", async () => {
  await withApp({ scene: { discoverPorts: [] } }, async (app) => {
    const t0 = Date.parse("2026-01-01T00:00:00Z");
    const page = await openPanel(app, { init: (p) => p.clock.install({ time: t0 }) });
    // From here on only runFor moves the page's time (the jump fires each timer once).
    await page.clock.pauseAt(t0 + 3_600_000);
    const services = () => count(page, "daemon_services");
    const settle = async (want) => {
      await waitFor(`${want} services calls`, () => services() === want);
      await sleep(200);
      assert.equal(services(), want);
    };
    await page.clock.runFor(4000);
    await settle(0); // home page: no refresh

    await tab(page, "details");
    await settle(1);
    await page.clock.runFor(4000);
    await settle(2);
    await page.clock.runFor(4000);
    await settle(3);

    await tab(page, "home");
    await page.clock.runFor(12000);
    await settle(3);

    await tab(page, "details");
    await settle(4);
    await page.evaluate(() => Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true }));
    await page.clock.runFor(12000);
    await settle(4);
    await page.evaluate(() => delete document.visibilityState);
    await page.clock.runFor(4000);
    await settle(5);

    // Daemon gone: the next status tick marks it unreachable and the services stop asking.
    await daemonControl(app, { answers: { "/status": { times: 1000, status: 503, body: { error: "down" } } } });
    await page.clock.runFor(5000); // one status tick
    await waitText(page, "status-text", "daemon 未连接");
    const before = services();
    await page.clock.runFor(8000);
    await sleep(300);
    assert.ok(services() <= before + 1, `at most a refresh already due: ${before} → ${services()}`);
    const settled = services();
    await page.clock.runFor(8000);
    await sleep(300);
    assert.equal(services(), settled);
  });
});

test("mount and unmount: toasts, lists redrawn, failures shown, names as text", async () => {
  const scene = {
    running: true,
    discoverPorts: [],
    mounts: [{ name: XSS, localPort: 9000, externalPort: 19000, pending: true }],
    candidates: [
      { name: "localhost:5173", localPort: 5173, kind: "website" },
      { name: "postgres", localPort: 5432, kind: "database" },
      { name: "<b>Jupyter</b>", localPort: 8888 },
    ],
  };
  await withApp({ scene }, async (app) => {
    const page = await openPanel(app);
    await waitText(page, "status-text", "已组网，等待手机接入");
    await tab(page, "details");
    await waitFor("candidates", async () => (await rowTexts(page, "svc-candidates")).length === 2);
    assert.deepEqual(await rowTexts(page, "svc-mounted"), [
      "CloudCLI · http://10.144.0.1:3001（内建）",
      `${XSS} · 127.0.0.1:9000 → :19000（待生效）`,
    ]);
    assert.deepEqual(await rowTexts(page, "svc-candidates"), ["网页服务 · 5173", "<b>Jupyter</b>"]);
    // Only the non-built-in row has a 卸载 button.
    assert.deepEqual(await page.locator("#svc-mounted button").allTextContents(), ["卸载"]);
    assert.equal(await page.locator("#svc-mounted img, #svc-candidates b").count(), 0);

    await page.locator("#svc-candidates button", { hasText: "挂载" }).first().click();
    await waitToast(page, "已挂载 网页服务 · 5173，手机可访问 :5173");
    await waitFor("the new mount", async () => (await rowTexts(page, "svc-mounted")).length === 3);
    assert.equal((await rowTexts(page, "svc-mounted"))[2], "网页服务 · 5173 · 127.0.0.1:5173 → http://10.144.0.1:5173");
    assert.deepEqual(await rowTexts(page, "svc-candidates"), ["<b>Jupyter</b>"]);
    const log = app.daemon.sim.log.filter((e) => e.path === "/services/mount");
    assert.deepEqual(log.at(-1).body, { externalPort: null, localPort: 5173, name: "localhost:5173" });

    await daemonControl(app, { answers: { "/services/mount": { status: 409, body: { error: "port 8888 is busy" } } } });
    await page.locator("#svc-candidates button").click();
    await waitToast(page, "挂载失败：daemon HTTP 409：port 8888 is busy");
    await waitFor("the button back", async () => !(await page.locator("#svc-candidates button").isDisabled()));

    const unmountRow = page.locator("#svc-mounted .svc-row", { hasText: "网页服务 · 5173" });
    await unmountRow.locator("button").click();
    await waitToast(page, "已卸载");
    await waitFor("the mount gone", async () => (await rowTexts(page, "svc-mounted")).length === 2);
    await waitFor("offered again", async () => (await rowTexts(page, "svc-candidates")).length === 2);

    // A refused unmount: its reason, with the prefix; the row stays.
    await daemonControl(app, { answers: { "/services/unmount": { status: 404, body: { error: "no service mounted on port 9000" } } } });
    await page.locator("#svc-mounted button").click();
    await waitToast(page, "卸载失败：daemon HTTP 404：no service mounted on port 9000");
    await waitFor("the button back", async () => !(await page.locator("#svc-mounted button").isDisabled()));
    assert.equal((await rowTexts(page, "svc-mounted")).length, 2);

    // A failed refresh says so inside the card, as text, and leaves the candidates.
    await daemonControl(app, { answers: { "/services": { status: 500, body: { error: "<i>boom</i>" } } } });
    await page.click("#btn-svc-refresh");
    await waitText(page, "svc-mounted", "服务列表获取失败：daemon HTTP 500：<i>boom</i>");
    assert.equal(await page.locator("#svc-mounted i").count(), 0);
    assert.equal((await rowTexts(page, "svc-candidates")).length, 2);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test("install and upgrade: running texts, a cancelled run re-enables its button, the banners follow", async () => {
  const osa = fakeOsascript();
  const down = { "/status": { times: 1000, status: 503, body: { error: "down" } } };
  try {
    await withApp({ scene: { answers: down }, env: { PATH: osa.PATH } }, async (app) => {
      writeFileSync(join(app.home, ".cancel"), "");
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
