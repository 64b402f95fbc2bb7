// What one ticket insert costs with a backlog of old rows in the table, with the migrations before
// and after the hourly cap and the sweep (the earlier trigger deleted the whole backlog inside
// whichever insert came next), and what one sweep batch costs. On PGlite, the local stand-in's
// database, so the figures are relative: a hosted PostgreSQL is faster, the shape is the same.
//
//   node bench/ticket_backlog.mjs [BACKLOG ...]      (default 20000 100000)
import { cpSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { asCaller, MIGRATIONS_DIR, openDatabase } from "../dev-standins/account/db.mjs";
import { INSERT_OLD_TICKETS } from "./support/old_tickets.mjs";

const sizes = process.argv.slice(2).map(Number);
if (sizes.length === 0) sizes.push(20000, 100000);
const INSERTS = 7;
const BATCH = 1000;

// The migrations as they were before the cap: every file older than it.
function migrationsBeforeCap() {
  const dir = mkdtempSync(join(tmpdir(), "tavelune-migrations-"));
  for (const f of readdirSync(MIGRATIONS_DIR).filter((f) => f.endsWith(".sql") && f < "20261216000000")) cpSync(join(MIGRATIONS_DIR, f), join(dir, f));
  return dir;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function user(db, email) {
  const r = await db.query("insert into auth.users (email, encrypted_password) values ($1, 'x') returning id", [email]);
  return r.rows[0].id;
}

// A fresh database with `backlog` rows a day past expiry (written with triggers off, as earlier
// inserts would have left them); then INSERTS inserts by another account, each timed, the backlog
// put back whenever an insert deleted it, so every insert meets the same table.
async function measure(migrationsDir, backlog) {
  const db = await openDatabase({ migrationsDir });
  try {
    const owner = await user(db, "backlog@example.test");
    const other = await user(db, "other@example.test");
    const refill = async () => {
      await db.transaction(async (tx) => {
        await tx.exec("set local session_replication_role = replica");
        await tx.query("delete from public.pairing_tickets where user_id = $1", [owner]);
        await tx.query(INSERT_OLD_TICKETS, [owner, backlog]);
      });
      await db.exec("analyze public.pairing_tickets");
    };
    const count = async () => Number((await db.query("select count(*) as n from public.pairing_tickets where user_id = $1", [owner])).rows[0].n);
    const times = [];
    for (let i = 0; i < INSERTS; i++) {
      if (i === 0 || (await count()) !== backlog) await refill();
      const t0 = performance.now();
      await asCaller(db, { role: "authenticated", claims: { role: "authenticated", sub: other } }, (tx) =>
        tx.query("insert into public.pairing_tickets default values returning id, expires_at"),
      );
      times.push(performance.now() - t0);
    }
    const left = await count();
    let sweep = null;
    if ((await db.query("select 1 from pg_proc where proname = 'pairing_tickets_sweep'")).rows.length > 0) {
      const t0 = performance.now();
      const gone = (await db.query("select public.pairing_tickets_sweep($1) as n", [BATCH])).rows[0].n;
      sweep = { ms: performance.now() - t0, gone };
    }
    return { insert: median(times), left, sweep };
  } finally {
    await db.close();
  }
}

const before = migrationsBeforeCap();
try {
  console.log(`one ticket insert by another account, median of ${INSERTS}, PGlite`);
  for (const n of sizes) {
    const old = await measure(before, n);
    const now = await measure(MIGRATIONS_DIR, n);
    console.log(`  backlog ${n} rows a day past expiry:`);
    console.log(`    before the cap: ${old.insert.toFixed(1)} ms, backlog left ${old.left}`);
    console.log(`    now:            ${now.insert.toFixed(1)} ms, backlog left ${now.left}; one sweep batch of ${BATCH}: ${now.sweep.ms.toFixed(1)} ms (${now.sweep.gone} rows)`);
  }
  const empty = await measure(MIGRATIONS_DIR, 0);
  console.log(`  no backlog:       ${empty.insert.toFixed(1)} ms`);
} finally {
  rmSync(before, { recursive: true, force: true });
}
