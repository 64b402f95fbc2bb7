// Serve mode + Chromium: launch `tavelune --serve` to a decodable login QR code, already signed
// in. Run by bench/account_qr.sh (inside its private loopback, with the stand-ins answering);
// prints one JSON line of figures.
//   node account_qr_serve.mjs BUILD_DIR RUNS EMAIL PASSWORD
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { CHROMIUM_ARGS } from "../../tests/e2e/harness.mjs";
import { parsePayload, readQrFromPng } from "../../dev-standins/phone/phone.mjs";

const [build, runsArg, email, password] = process.argv.slice(2);
const RUNS = Number(runsArg) || 5;
const PORT = 14210 + Math.floor(Math.random() * 500);

function startServe() {
  const t0 = performance.now();
  const child = spawn(join(build, "tavelune"), ["--serve", "--port", String(PORT)], { stdio: ["ignore", "pipe", "ignore"] });
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (url) => resolve({ child, url, t0 }));
    child.once("exit", (c) => reject(new Error(`tavelune --serve ended (${c})`)));
  });
}

const stop = (child) => new Promise((r) => (child.once("exit", r), child.kill("SIGTERM")));

const profile = mkdtempSync(join(tmpdir(), "tavelune-bench-chromium-"));
const ctx = await chromium.launchPersistentContext(profile, { executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_ARGS });
try {
  // Sign in once; the session stays in this profile's storage for the origin.
  {
    const { child, url } = await startServe();
    const page = await ctx.newPage();
    await page.goto(url);
    await page.evaluate(([e, p]) => {
      document.getElementById("auth-email-input").value = e;
      document.getElementById("auth-password-input").value = p;
      document.getElementById("btn-login").click();
    }, [email, password]);
    await page.waitForFunction(() => !document.getElementById("qr-box").classList.contains("hidden"), null, { timeout: 60_000 });
    await page.close();
    await stop(child);
  }
  const rows = [];
  for (let i = 0; i < RUNS; i++) {
    const { child, url, t0 } = await startServe();
    const addressed = performance.now();
    const page = await ctx.newPage();
    await page.goto(url);
    const loaded = performance.now();
    await page.waitForFunction(() => !document.getElementById("qr-box").classList.contains("hidden"), null, { timeout: 30_000, polling: 10 });
    const shown = performance.now();
    const code = parsePayload(readQrFromPng(await page.locator("#qr-canvas").screenshot()));
    const decoded = performance.now();
    const ticket = await page.evaluate(() => {
      const e = performance.getEntriesByType("resource").filter((r) => r.name.includes("/rest/v1/pairing_tickets"))[0];
      return e ? Math.round(e.responseEnd - e.startTime) : null;
    });
    rows.push({ address: addressed - t0, page: loaded - addressed, qr: shown - loaded, decode: decoded - shown, total: shown - t0, ticket, ok: code.ticket.length > 0 });
    await page.close();
    await stop(child);
  }
  const med = (k) => {
    const v = rows.map((r) => r[k]).filter((x) => x != null).sort((a, b) => a - b);
    return Math.round(v[v.length >> 1]);
  };
  console.log(JSON.stringify({ runs: rows.length, total: med("total"), address: med("address"), page: med("page"), qr: med("qr"), decode: med("decode"), ticket: med("ticket"), all: rows.map((r) => Math.round(r.total)), decoded: rows.every((r) => r.ok) }));
} finally {
  await ctx.close();
  rmSync(profile, { recursive: true, force: true });
}
