// End-to-end harness: the real `tavelune --serve` against the stand-in daemon, driven by
// Playwright (playwright-core + Debian's /usr/bin/chromium; no browser is ever downloaded).
//
//   const app = await startApp();          // temp HOME, stand-in daemon on 19527, tavelune --serve --port 0
//   const page = await newPage(app);       // fresh browser context, page opened on the panel address
//   await daemonControl(app, { running: true, addPeer: {} });
//   await app.stop();                      // ends app, daemon, browser contexts, the consoles it
//                                          // started; removes the temp HOME
//
// The build folder is $TAVELUNE_BUILD_DIR (default: build/ at the repository root).
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { request as httpRequest } from "node:http";
import { createInterface } from "node:readline";
import { after } from "node:test";
import { chromium } from "playwright-core";
import { startStandinDaemon } from "../../dev-standins/daemon/standin-daemon.mjs";
import { waitForGroup, endConsolesOf } from "./app-processes.mjs";

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD_DIR = resolve(ROOT, process.env.TAVELUNE_BUILD_DIR || "build");
export const APP = join(BUILD_DIR, "tavelune");
export const DAEMON_PORT = 19527;
export const CHROMIUM = process.env.TAVELUNE_CHROMIUM || "/usr/bin/chromium";

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whatever a spec file forgot to stop is stopped when the file's tests end, so no app, daemon
// or browser outlives it (and the fixed daemon port is free for the next file).
// (Only under the test runner: elsewhere, e.g. in a benchmark, node:test would report.)
const running = new Set();
if (process.env.NODE_TEST_CONTEXT) {
  after(async () => {
    for (const app of [...running]) await app.stop().catch(() => {});
    await closeBrowser();
  });
}

// The daemon's port is fixed, so runs queue for it rather than fail when another run holds it.
async function startDaemonOnFixedPort(home, waitMs = 60_000) {
  const deadline = Date.now() + waitMs;
  for (;;) {
    try {
      return await startStandinDaemon({ port: DAEMON_PORT, home });
    } catch (e) {
      if (e?.code !== "EADDRINUSE" || Date.now() > deadline) {
        throw new Error(`stand-in daemon cannot listen on 127.0.0.1:${DAEMON_PORT}: ${e?.message ?? e}`);
      }
      await sleep(250);
    }
  }
}

function firstLine(child, timeoutMs) {
  return new Promise((resolvePromise, reject) => {
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    const rl = createInterface({ input: child.stdout });
    const timer = setTimeout(() => {
      reject(new Error(`no address from tavelune --serve within ${timeoutMs} ms\n${stderr}`));
    }, timeoutMs);
    rl.once("line", (line) => {
      clearTimeout(timer);
      resolvePromise(line);
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`tavelune --serve ended before printing its address (${code ?? signal})\n${stderr}`));
    });
  });
}

let browserPromise = null;
function browser() {
  browserPromise ??= chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Playwright gives each launch a fresh temporary profile (user data dir) and removes it.
    args: CHROMIUM_ARGS,
  });
  return browserPromise;
}

export async function closeBrowser() {
  if (!browserPromise) return;
  const b = await browserPromise.catch(() => null);
  browserPromise = null;
  await b?.close();
}

/**
 * Starts the stand-in daemon and the app with one temp HOME.
 * options.env: extra environment for the app (PATH is inherited unless given).
 * options.daemon: false to run without the stand-in (the app then finds no daemon).
 * options.args: extra arguments after `--serve --port 0`.
 * options.files: { "relative/path": text } written into the temp HOME before the start,
 *   e.g. { ".tavelune/config.json": JSON.stringify({ appSettings: { trayVisible: false } }) }.
 */
export async function startApp({ env = {}, daemon = true, args = [], files = {} } = {}) {
  if (!existsSync(APP)) {
    throw new Error(`${APP} is missing: build it first (cmake --build ${BUILD_DIR}), or set TAVELUNE_BUILD_DIR`);
  }
  const home = mkdtempSync(join(tmpdir(), "tavelune-e2e-"));
  mkdirSync(join(home, ".tavelune"), { recursive: true, mode: 0o700 });
  for (const [rel, text] of Object.entries(files)) {
    mkdirSync(dirname(join(home, rel)), { recursive: true });
    writeFileSync(join(home, rel), text);
  }
  const d = daemon ? await startDaemonOnFixedPort(home) : null;

  // The stand-in console unless a spec asks otherwise: the real one installs from npm first.
  env = { TAVELUNE_CONSOLE: "standin", ...env };
  // A group of its own, so that stop() can tell when the manager runs it started have ended.
  const child = spawn(APP, ["--serve", "--port", "0", ...args], {
    env: { ...process.env, HOME: home, ...env },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let exited = null;
  const exitPromise = new Promise((r) =>
    child.once("exit", (code, signal) => {
      exited = { code, signal };
      r(exited);
    }),
  );
  let line;
  try {
    line = await firstLine(child, 10_000);
  } catch (e) {
    child.kill("SIGKILL");
    await d?.close();
    rmSync(home, { recursive: true, force: true });
    throw e;
  }
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9A-Za-z_-]+)$/.exec(line);
  if (!m) throw new Error(`unexpected first line from tavelune --serve: ${line}`);
  const port = Number(m[1]);
  const token = m[2];
  const origin = `http://127.0.0.1:${port}`;
  const contexts = new Set();

  const app = {
    url: line,
    origin,
    port,
    token,
    home,
    daemon: d,
    process: child,
    contexts,
    exited: () => exited,
    waitForExit: () => exitPromise,

    // A call as the page makes it; resolves the parsed answer { ok, value | error }.
    async call(name, args = {}) {
      const res = await fetch(`${origin}/ipc/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      if (res.status !== 200) throw new Error(`call ${name}: HTTP ${res.status} ${await res.text()}`);
      return res.json();
    },
    async tray() {
      const res = await fetch(`${origin}/tray`, { headers: { Authorization: `Bearer ${token}` } });
      return res.json();
    },
    // Picks a tray menu item as the user would.
    async trayAction(id) {
      const res = await fetch(`${origin}/tray/${encodeURIComponent(id)}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}` },
      });
      return { status: res.status, body: await res.json().catch(() => null) };
    },

    async stop() {
      running.delete(app);
      for (const c of contexts) await c.close().catch(() => {});
      contexts.clear();
      if (!exited) {
        child.kill("SIGTERM");
        const t = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exitPromise;
        clearTimeout(t);
      }
      // A console start the app was running goes on without it; the stop below comes after it,
      // or it finds no pid yet and the console launched next outlives the test.
      const hung = await waitForGroup(child.pid, 45_000);
      await d?.close();
      // The panel may have started a console for this HOME; it is detached, so stop it here.
      spawnSync(join(BUILD_DIR, "tavelune-invoke"), ["cloudcli_stop"], {
        env: { ...process.env, HOME: home, ...env },
        stdio: "ignore",
        timeout: 60_000,
      });
      const missed = endConsolesOf(home);
      rmSync(home, { recursive: true, force: true });
      if (hung.length || missed.length) {
        throw new Error(`the app left processes running (ended now): manager runs ${hung.join(" ") || "none"}, consoles ${missed.join(" ") || "none"}`);
      }
      return exited;
    },
  };
  running.add(app);
  return app;
}

// Changes the stand-in daemon's scene (same keys as its POST /__control).
export async function daemonControl(app, changes) {
  if (!app.daemon) throw new Error("this app was started without the stand-in daemon");
  return app.daemon.sim.control(changes);
}

/**
 * A fresh browser context and page on the panel address (token in the fragment, as printed).
 * Console errors and page errors are collected in page.errors.
 */
export async function newPage(app, { open = true } = {}) {
  const b = await browser();
  const context = await b.newContext();
  app.contexts.add(context);
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.on("console", (msg) => {
    if (msg.type() === "error") page.errors.push(msg.text());
  });
  if (open) await page.goto(app.url);
  return page;
}

/**
 * One raw HTTP request with exactly the given headers (no Host is added unless given), for
 * the refusal checks that a browser would not let us write.
 */
export function rawRequest(port, { method = "GET", path = "/", headers = {}, body } = {}) {
  return new Promise((resolvePromise, reject) => {
    const req = httpRequest({
      host: "127.0.0.1",
      port,
      method,
      path,
      headers,
      setHost: false,
    });
    req.on("response", (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (data += c));
      res.on("end", () => resolvePromise({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
