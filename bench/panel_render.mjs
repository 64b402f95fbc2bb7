#!/usr/bin/env node
// renderAll with 50 peers and a full console configuration, in headless Chromium, plus a check that
// the idle page does nothing between its timer ticks: on the home page (the console page hidden,
// so its 4 s services refresh stays quiet) and then with the console page shown.
//
// The panel is built from web/src with the real page, stylesheet and start-up, and served by a
// small local server that answers the serve-mode bridge (/ipc/<command>, /version, /events) from a
// fixed scene, so the figures measure the page and not a daemon.
//
//   node bench/panel_render.mjs [--runs 400] [--batch 10] [--idle-seconds 11]
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS } from "../tests/e2e/harness.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const web = join(repo, "web");
const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? Number(argv[i + 1]) : dflt;
};
const RUNS = opt("runs", 400);
const BATCH = opt("batch", 10);
const IDLE_SECONDS = opt("idle-seconds", 11);

// ---- the scene -------------------------------------------------------------------------------
const peers = Array.from({ length: 50 }, (_, i) => ({
  ipv4: `10.144.0.${i + 2}`,
  hostname: i % 7 === 0 ? "" : `device-${i}`,
  pathType: i === 0 ? "relay" : i % 3 === 0 ? "p2p" : "relay",
  latMs: 10 + i,
}));
const answers = {
  daemon_status: {
    easytier: { running: true },
    peers,
    network: { name: "tavelune-bench", virtualIp: "10.144.0.1", deviceId: "bench-0001", authBound: true },
    version: "0.9.19",
    traffic: { rxBytes: 123456789, txBytes: 9876543 },
    activeRelay: { name: "relay-hk", latMs: 38 },
  },
  cloudcli_status: { running: true, healthy: true, needsSetup: false },
  cloudcli_config: {
    cloudcli: { port: 3001, autoLoginToken: "tk_" + "a1b2/c3+d4=".repeat(6), adminUser: "admin", adminPassword: "p@ss w0rd 中文" },
    networkName: "tavelune-bench",
    virtualIp: "10.144.0.1",
    providers: Array.from({ length: 6 }, (_, i) => ({
      label: `Provider ${i} <b>`,
      source: ["shell", "cc-switch", "claude-settings", "other"][i % 4],
      isDefault: i === 0,
      host: `api${i}.example.com`,
      model: i % 2 ? null : `model-${i}`,
      tokenPreview: i % 3 ? `sk-…${i}${i}${i}` : null,
    })),
    providerScanConsent: true,
    bootUUID: "boot-1",
    providerConsentBoot: "boot-1",
    providerConsentAskedBoot: "boot-1",
    claudePath: "/usr/local/bin/claude",
    telemetryOptIn: false,
  },
  app_settings_get: { autostart: true, trayVisible: true, autoOpenConsole: false },
  daemon_tcc_warmup: { ok: true, domains: { Desktop: "ok", Documents: "ok", Downloads: "ok" } },
  daemon_services: {
    services: [
      { name: "CloudCLI", builtin: true, url: "http://10.144.0.1:3001", localPort: 3001, externalPort: 3001, running: true },
      ...Array.from({ length: 8 }, (_, i) => ({
        name: `localhost:${8000 + i}`,
        builtin: false,
        url: i % 2 ? null : `http://10.144.0.1:${18000 + i}`,
        localPort: 8000 + i,
        externalPort: 18000 + i,
        running: i % 2 === 0,
      })),
    ],
  },
  daemon_services_discover: {
    candidates: Array.from({ length: 6 }, (_, i) => ({ name: i ? `localhost:${5170 + i}` : "Jupyter", localPort: 5170 + i, kind: i === 5 ? "ssh" : "website" })),
  },
  daemon_doctor: {
    easytierBinary: "2.4.5-bench",
    easytierRunning: true,
    relays: [
      { region: "Hong Kong", host: "relay-hk.example.net", latencyMs: 38 },
      { region: "Frankfurt", host: "relay-fra.example.net", latencyMs: null },
    ],
  },
};

// ---- build the page with a handle on renderAll and its state -----------------------------------
const work = mkdtempSync(join(tmpdir(), "panel-bench-"));
const src = join(web, "src");
writeFileSync(
  join(work, "bench-entry.ts"),
  `import ${JSON.stringify(join(src, "main.ts"))};
import { renderAll } from ${JSON.stringify(join(src, "panel.ts"))};
import { state } from ${JSON.stringify(join(src, "state.ts"))};
(window as any).__bench = { renderAll, state };
`,
);
const html = readFileSync(join(web, "index.html"), "utf8").replace("/src/main.ts", "./bench-entry.ts");
if (html.indexOf("./bench-entry.ts") < 0) throw new Error("index.html no longer loads /src/main.ts");
writeFileSync(join(work, "index.html"), html);
await build({
  configFile: false,
  root: work,
  publicDir: join(web, "public"),
  logLevel: "error",
  build: { outDir: join(work, "dist"), emptyOutDir: true, modulePreload: false },
});
const dist = join(work, "dist");

// ---- a stand-in for the serve-mode bridge --------------------------------------------------------
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const calls = {};
const server = createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  if (url.pathname.startsWith("/ipc/")) {
    const cmd = decodeURIComponent(url.pathname.slice(5));
    calls[cmd] = (calls[cmd] ?? 0) + 1;
    req.resume();
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ ok: true, value: answers[cmd] ?? null }));
    return;
  }
  if (url.pathname === "/version") {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ ok: true, value: "0.9.19" }));
    return;
  }
  if (url.pathname === "/events") {
    res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-store" });
    res.write(": open\n\n");
    return; // held open
  }
  const file = join(dist, url.pathname === "/" ? "index.html" : url.pathname);
  if (!file.startsWith(dist) || !existsSync(file)) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const base = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), "panel-bench-profile-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  viewport: { width: 480, height: 760 },
  args: CHROMIUM_ARGS,
});

try {
  const page = context.pages()[0] ?? (await context.newPage());
  // Count animation frames, timers and DOM writes from the very first script.
  await page.addInitScript(() => {
    const w = window;
    w.__idle = { raf: 0, intervals: [], ticks: [], mutations: [] };
    const raf = w.requestAnimationFrame.bind(w);
    w.requestAnimationFrame = (cb) => {
      w.__idle.raf++;
      return raf(cb);
    };
    const si = w.setInterval.bind(w);
    w.setInterval = (fn, ms, ...a) => {
      w.__idle.intervals.push(ms);
      return si(() => {
        w.__idle.ticks.push(performance.now());
        fn(...a);
      }, ms);
    };
    new MutationObserver((records) => {
      for (const _ of records) w.__idle.mutations.push(performance.now());
    }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.goto(`${base}/#token=bench`);
  await page.waitForFunction(() => document.getElementById("status-text")?.textContent === "P2P 直连");

  // ---- idle: nothing between ticks -----------------------------------------------------------
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
  };
  const measureIdle = async () => {
    await page.waitForTimeout(1500); // let what came before settle
    const callsBefore = { ...calls };
    const t0 = await page.evaluate(() => performance.now());
    const m0 = await metric();
    await page.waitForTimeout(IDLE_SECONDS * 1000);
    const m1 = await metric();
    const r = await page.evaluate((from) => {
      const i = window.__idle;
      const ticks = i.ticks.filter((t) => t >= from);
      const muts = i.mutations.filter((t) => t >= from);
      const stray = muts.filter((m) => !ticks.some((t) => m >= t && m - t < 1000));
      return { intervals: i.intervals, raf: i.raf, ticks: ticks.length, mutations: muts.length, stray: stray.length };
    }, t0);
    r.script = (m1.ScriptDuration - m0.ScriptDuration) * 1000;
    r.layouts = m1.LayoutCount - m0.LayoutCount;
    r.styles = m1.RecalcStyleCount - m0.RecalcStyleCount;
    r.calls = Object.fromEntries(
      Object.entries(calls)
        .map(([k, v]) => [k, v - (callsBefore[k] ?? 0)])
        .filter(([, v]) => v > 0),
    );
    return r;
  };
  const idle = await measureIdle(); // home page
  await page.click('#tabs .tab[data-tab="details"]');
  await page.waitForFunction(() => document.querySelectorAll("#svc-mounted .svc-row").length === 9);
  const idleConsole = await measureIdle();
  await page.click('#tabs .tab[data-tab="home"]');

  // ---- renderAll ---------------------------------------------------------------------------------
  const timing = await page.evaluate(
    ({ runs, batch }) => {
      const { renderAll, state } = window.__bench;
      const ds = state.daemonStatus;
      // Alternate two states so every run really rewrites the texts (unchanged text is skipped).
      const flip = (k) => {
        ds.traffic = { rxBytes: 123456789 + k, txBytes: 9876543 + k * 1000 };
        ds.peers[0].latMs = 40 + (k % 2);
        state.passwordShown = k % 2 === 0;
      };
      const median = (a) => {
        const s = [...a].sort((x, y) => x - y);
        return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
      };
      let k = 0;
      for (let i = 0; i < 100; i++) {
        flip(k++);
        renderAll();
      }
      const perCall = [];
      const withLayout = [];
      for (let r = 0; r < runs; r++) {
        let t = performance.now();
        for (let b = 0; b < batch; b++) {
          flip(k++);
          renderAll();
        }
        perCall.push((performance.now() - t) / batch);
        t = performance.now();
        flip(k++);
        renderAll();
        void document.body.offsetHeight; // style and layout of what renderAll changed
        withLayout.push(performance.now() - t);
      }
      // The same without the bridge's HTTP request for update_tray: what the page's own work costs.
      const realFetch = window.fetch;
      window.fetch = () => new Promise(() => {});
      const noBridge = [];
      for (let r = 0; r < runs; r++) {
        const t = performance.now();
        for (let b = 0; b < batch; b++) {
          flip(k++);
          renderAll();
        }
        noBridge.push((performance.now() - t) / batch);
      }
      window.fetch = realFetch;
      const p95 = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length * 0.95)];
      return {
        medianNoBridge: median(noBridge),
        median: median(perCall),
        p95: p95(perCall),
        medianWithLayout: median(withLayout),
        p95WithLayout: p95(withLayout),
        peers: ds.peers.length,
        providers: state.consoleConfig.providers.length,
      };
    },
    { runs: RUNS, batch: BATCH },
  );

  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`panel renderAll (${timing.peers} peers, ${timing.providers} providers, full console configuration)`);
  console.log(`  chromium ${context.browser()?.version() ?? "(persistent context)"}, ${RUNS} samples of ${BATCH} calls`);
  console.log(`  renderAll median        ${ms(timing.median)}   p95 ${ms(timing.p95)}   (target ≤ 2 ms)`);
  console.log(`  renderAll, bridge stubbed ${ms(timing.medianNoBridge)}   (no HTTP request for update_tray)`);
  console.log(`  renderAll + layout      ${ms(timing.medianWithLayout)}   p95 ${ms(timing.p95WithLayout)}`);
  const raw = (r) => Object.entries(r.calls).map(([k, v]) => `${k}×${v}`).join(" ") || "none";
  const printIdle = (title, r) => {
    console.log(`${title} over ${IDLE_SECONDS} s (timers: ${r.intervals.join(" / ")} ms)`);
    console.log(`  timer ticks             ${r.ticks}`);
    console.log(`  animation frames asked  ${r.raf}`);
    console.log(`  DOM mutations           ${r.mutations} (outside the 1 s after a tick: ${r.stray})`);
    console.log(`  script time             ${ms(r.script)}  layouts ${r.layouts}  style recalcs ${r.styles}`);
    console.log(`  bridge calls            ${raw(r)}`);
  };
  printIdle("idle page, console page hidden,", idle);
  printIdle("idle page, console page shown,", idleConsole);
  console.log(`  bridge calls in total   ${Object.entries(calls).map(([k, v]) => `${k}×${v}`).join(" ")}`);
  const quiet = (r) => r.raf === 0 && r.stray === 0;
  const ok =
    timing.median <= 2 &&
    quiet(idle) &&
    quiet(idleConsole) &&
    !("daemon_services" in idle.calls) &&
    (idleConsole.calls.daemon_services ?? 0) > 0;
  console.log(ok ? "PASS" : "FAIL");
  process.exitCode = ok ? 0 : 1;
} finally {
  await context.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}
