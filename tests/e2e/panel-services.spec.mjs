// The console tab's services card end to end: the 4-second refresh and when it stays quiet, mount
// and unmount against the stand-in daemon, failures, and names shown as text.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { daemonControl, closeBrowser } from "./harness.mjs";
import { withApp, openPanel, count, waitText, waitToast } from "./panel-support.mjs";
import { XSS, rowTexts, sleep, tab, waitFor } from "./console-support.mjs";

after(closeBrowser);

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

    // A failed refresh says so inside the card, as text, and leaves the candidates. The failure
    // stays: a one-off answer could go to the unmount's refresh or the periodic one instead, and
    // the click's refresh would then redraw the list.
    await daemonControl(app, { answers: { "/services": { times: 1000, status: 500, body: { error: "<i>boom</i>" } } } });
    await page.click("#btn-svc-refresh");
    await waitText(page, "svc-mounted", "服务列表获取失败：daemon HTTP 500：<i>boom</i>");
    assert.equal(await page.locator("#svc-mounted i").count(), 0);
    assert.equal((await rowTexts(page, "svc-candidates")).length, 2);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});
