// The local account service for the account specs, on the port the build's panel points at
// (54321 by default; the page and its Content-Security-Policy are built for that address).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { before, after } from "node:test";
import { BUILD_DIR, closeBrowser } from "./harness.mjs";
import { startAccountService } from "../../dev-standins/account/account-service.mjs";
import { readQrFromPng, parsePayload } from "../../dev-standins/phone/phone.mjs";

export const PASSWORD = "e2e-password";

export function accountPort() {
  const { ACCOUNT_ENDPOINT } = JSON.parse(readFileSync(join(BUILD_DIR, "panel-settings.json"), "utf8"));
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/?$/.exec(ACCOUNT_ENDPOINT);
  return m ? Number(m[1]) : null;
}

// Like the daemon's fixed port: wait for another run to free it rather than fail.
async function startAccount(waitMs = 120_000) {
  const port = accountPort();
  if (port === null) return null;
  const deadline = Date.now() + waitMs;
  for (;;) {
    try {
      return await startAccountService({ port });
    } catch (e) {
      if (e?.code !== "EADDRINUSE" || Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
}

/**
 * The account service for the tests of one spec file: started before the first, closed with the
 * browser after the last. None runs where the build points at a hosted service; a test that
 * needs it starts with `if (svc.skipped(t)) return;`.
 */
export function accountServiceForSpec() {
  let service = null;
  before(async () => {
    service = await startAccount();
  });
  after(async () => {
    await service?.close();
    await closeBrowser();
  });
  return {
    control: (changes) => service.control(changes),
    skipped(t) {
      if (service) return false;
      t.skip("the build points at a hosted account service");
      return true;
    },
  };
}

export async function freshAccount(svc, email, metadata = {}) {
  await svc.control({ reset: true });
  await svc.control({ createUser: { email, password: PASSWORD, data: metadata } }).catch(() => {});
}

export async function tickets(svc) {
  return (await svc.control({})).tickets;
}

// The code on the page's canvas, read the way the phone does.
export async function codeOnPage(page) {
  const png = await page.locator("#qr-canvas").screenshot();
  return parsePayload(readQrFromPng(png));
}

export const apiLog = async (svc, path) => (await svc.control({})).log.filter((e) => e.path === path);
