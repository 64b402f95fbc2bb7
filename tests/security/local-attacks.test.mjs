// Issue 20's attack table: each row is an attack another local user makes on the desktop user's
// services, and the test asserts it fails in the way its fix promises. Rows live in rows/*.mjs;
// this file re-runs itself inside a private network namespace, as root, and the attacks run as a
// second uid (see harness.mjs).
import { test } from "node:test";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { inPrivateNetwork, makeContext, reexecInPrivateNetwork, root, skipReason } from "./harness.mjs";

const self = fileURLToPath(import.meta.url);
const why = skipReason();

if (why !== null) {
  test("local attack table", { skip: why }, () => {});
} else if (!inPrivateNetwork()) {
  process.exitCode = reexecInPrivateNetwork(self);
} else {
  const dir = join(root, "tests/security/rows");
  const files = (existsSync(dir) ? readdirSync(dir) : []).filter((f) => f.endsWith(".mjs")).sort();
  for (const f of files) {
    const rows = (await import(pathToFileURL(join(dir, f)).href)).default;
    if (!Array.isArray(rows)) throw new Error(`${f} must default-export an array of rows`);
    for (const row of rows) {
      if (typeof row?.finding !== "string" || typeof row?.fix !== "string" || typeof row?.attack !== "function") {
        throw new Error(`${f}: a row needs finding, fix and attack`);
      }
      test(`${row.finding} → ${row.fix}`, { timeout: row.timeoutMs ?? 120_000 }, async () => {
        const ctx = makeContext();
        try {
          await row.attack(ctx);
        } finally {
          await ctx.cleanup();
        }
      });
    }
  }
  if (files.length === 0) test("local attack table", { skip: "no rows in tests/security/rows" }, () => {});
}
