// Shared by the console page's specs (panel-console, panel-services).
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const XSS = '<img src=x onerror="window.__pwned=1">';

export async function waitFor(what, pred, timeout = 8000) {
  const end = Date.now() + timeout;
  while (!(await pred())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export const visiblePages = (page) =>
  page.evaluate(() => [...document.querySelectorAll("section.page")].filter((s) => !s.classList.contains("hidden")).map((s) => s.id));
export const activeTabs = (page) =>
  page.evaluate(() => [...document.querySelectorAll("#tabs .tab.active")].map((t) => t.dataset.tab));
export const tab = (page, name) => page.click(`#tabs .tab[data-tab="${name}"]`);
export const rowTexts = (page, id) =>
  page.evaluate((i) => [...document.querySelectorAll(`#${i} .svc-row`)].map((r) => r.firstChild.textContent), id);

// Fake admin prompts on PATH (osascript on macOS, pkexec on Linux): each takes a moment (the
// password dialog), then succeeds, or reports a dismissed dialog when $HOME/.cancel exists.
export function fakeAdminPrompt() {
  const dir = mkdtempSync(join(tmpdir(), "tavelune-admin-prompt-"));
  const prompts = {
    osascript: 'echo "execution error: User canceled. (-128)" >&2\n  exit 1',
    pkexec: "exit 126",
  };
  for (const [name, cancel] of Object.entries(prompts)) {
    const file = join(dir, name);
    writeFileSync(file, `#!/bin/sh\nsleep 1\nif [ -e "$HOME/.cancel" ]; then\n  ${cancel}\nfi\nexit 0\n`);
    chmodSync(file, 0o755);
  }
  return { dir, PATH: `${dir}:${process.env.PATH}`, remove: () => rmSync(dir, { recursive: true, force: true }) };
}
