// Runs the end-to-end specs (tests/e2e/**/*.spec.mjs, or the files given) with node:test, one
// file at a time: every spec file starts the stand-in daemon on its fixed port.
//   node tests/e2e/run.mjs [spec files…]      TAVELUNE_BUILD_DIR=build-x to use another build
import { spawnSync } from "node:child_process";
import { readdirSync, existsSync } from "node:fs";
import { join, relative } from "node:path";
import { ROOT, APP } from "./harness.mjs";

function specs(dir) {
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) out.push(...specs(p));
    else if (e.name.endsWith(".spec.mjs")) out.push(p);
  }
  return out.sort();
}

if (!existsSync(APP)) {
  console.error(`e2e: ${relative(ROOT, APP)} is missing; build it first (or set TAVELUNE_BUILD_DIR)`);
  process.exit(1);
}

const files = process.argv.length > 2 ? process.argv.slice(2) : specs(join(ROOT, "tests/e2e"));
const r = spawnSync(
  process.execPath,
  ["--test", "--test-concurrency=1", "--test-timeout=600000", ...files],
  { stdio: "inherit", cwd: ROOT },
);
process.exit(r.status ?? 1);
