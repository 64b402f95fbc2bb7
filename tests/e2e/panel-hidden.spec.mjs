// What the console refresh reads while nobody can see the page, and while the page is shown and
// idle: the real `tavelune --serve`, the stand-in daemon with its network running, the stand-in
// console behind the real manager, headless Chromium with the page's visibility switched by an init
// script. Counted are the page's bridge calls.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, unlinkSync } from "node:fs";
import { join } from "node:path";
import { closeBrowser } from "./harness.mjs";
import { withApp, openPanel, count, setHidden, switchableVisibility, text, waitText, waitToast } from "./panel-support.mjs";

after(closeBrowser);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const consoleCalls = (page) => ({ status: count(page, "cloudcli_status"), config: count(page, "cloudcli_config") });

async function waitCount(page, name, atLeast, timeout) {
  const end = Date.now() + timeout;
  while (count(page, name) < atLeast && Date.now() < end) await sleep(100);
  return count(page, name);
}

test("hidden after the auto-start: the console is not read at all, and is read in full as soon as the page is shown", async () => {
  await withApp({ scene: { running: true } }, async (app) => {
    const page = await openPanel(app, { init: switchableVisibility });
    await waitToast(page, "检测到组网已在运行，已自动启动 CloudCLI，手机可以接入了", 30_000);
    await sleep(1500); // the refresh after the start lands

    await setHidden(page, true);
    const before = consoleCalls(page);
    const daemonBefore = count(page, "daemon_status");
    await sleep(12_000);
    assert.deepEqual(consoleCalls(page), before, "no console read while hidden");
    assert.ok(count(page, "daemon_status") >= daemonBefore + 2, "the daemon refresh keeps the dot current");

    await setHidden(page, false);
    assert.equal(await waitCount(page, "cloudcli_config", before.config + 1, 1500), before.config + 1, "read on return");
    assert.equal(count(page, "cloudcli_status"), before.status + 1);
  });
});

test("hidden while the auto-start may still act: the console is watched without the manager, and one that stops meanwhile is started", async () => {
  await withApp({ scene: { running: true } }, async (app) => {
    // Running before the page opens, so the page finds it healthy and never needs its auto-start.
    assert.equal((await app.call("cloudcli_start")).ok, true);
    const page = await openPanel(app, { init: switchableVisibility });
    await sleep(1500);
    assert.equal(count(page, "cloudcli_start"), 0);

    await setHidden(page, true);
    const before = consoleCalls(page);
    const checksBefore = count(page, "cloudcli_alive");
    await sleep(11_000);
    assert.deepEqual(consoleCalls(page), before, "no manager run while the console is seen to run");
    assert.ok(count(page, "cloudcli_alive") > checksBefore, "the console is still watched");

    assert.equal((await app.call("cloudcli_stop")).ok, true);
    assert.equal(await waitCount(page, "cloudcli_start", 1, 15_000), 1, "the stopped console is started while hidden");
    assert.ok(count(page, "cloudcli_status") > before.status, "its status was read once it was gone");
  });
});

test("shown and idle: no manager run while nothing changes; a spent ticket is replaced and a stopped console noticed within a tick", async () => {
  await withApp({ scene: { running: true } }, async (app) => {
    assert.equal((await app.call("cloudcli_start")).ok, true);
    const page = await openPanel(app);
    await waitText(page, "cloud-state", "运行中 ✓", 15_000);
    await sleep(1500);
    const before = consoleCalls(page);
    const watches = count(page, "cloudcli_watch");
    const quiet = () => ["update_tray", "daemon_services"].map((name) => count(page, name));
    const quietBefore = quiet();
    await sleep(11_000);
    assert.deepEqual(consoleCalls(page), before, "no manager run while nothing changed");
    assert.ok(count(page, "cloudcli_watch") > watches, "the system was asked");
    assert.deepEqual(quiet(), quietBefore, "an unchanged dot is not told again, and the home page reads no services");

    // Used elsewhere: the shown ticket's file is gone, and the next tick has the app mint one (no
    // manager run), which the console's folder then holds.
    const ticketFile = (t) => join(app.home, ".tavelune", "console-tickets", createHash("sha256").update(t).digest("hex"));
    const shown = await text(page, "local-url");
    unlinkSync(ticketFile(new URL(shown).searchParams.get("ticket")));
    const mints = count(page, "cloudcli_ticket");
    assert.equal(await waitCount(page, "cloudcli_ticket", mints + 1, 12_000), mints + 1, "a new ticket");
    const end = Date.now() + 8000;
    while ((await text(page, "local-url")) === shown && Date.now() < end) await sleep(100);
    const renewed = await text(page, "local-url");
    assert.notEqual(renewed, shown, "the new ticket is shown");
    assert.ok(existsSync(ticketFile(new URL(renewed).searchParams.get("ticket"))), "the console can take it");
    assert.deepEqual(consoleCalls(page), before, "no manager run for it");

    assert.equal((await app.call("cloudcli_stop")).ok, true);
    assert.ok((await waitCount(page, "cloudcli_status", before.status + 1, 12_000)) > before.status, "the stop was noticed");
  });
});
