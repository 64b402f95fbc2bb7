// What one sweep batch costs on a real PostgreSQL 15 (a throwaway cluster set up as the hosted
// platform), with the sweep as it was (`delete … where id in (select … limit n)`) and as it is
// now, for tables of old rows of each size; then the plan of one batch at the largest size, as
// auto_explain records it inside the function.
//
//   node bench/ticket_sweep_plan.mjs [ROWS ...]      (default 100000 1000000)
import { applyMigrationsAsOwner, preparePlatform } from "../dev-standins/account/hosted-pg.mjs";
import { BOOTSTRAP_USER, startCluster } from "../dev-standins/account/pg-cluster.mjs";
import { INSERT_OLD_TICKETS } from "./support/old_tickets.mjs";

const sizes = process.argv.slice(2).map(Number);
if (sizes.length === 0) sizes.push(100_000, 1_000_000);
const BATCH = 5000;
const RUNS = 5;
const NEW_SWEEP = "20261218000000";

// Each size is swept 2 × RUNS times, plus the two batches whose plans are printed.
const smallest = (2 * RUNS + 2) * BATCH;
if (sizes.some((n) => !(n >= smallest))) {
  throw new Error(`every size must be a number of at least ${smallest} rows`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// Times RUNS batches (each deletes BATCH rows of the table) and returns the median in ms.
async function timeBatches(owner) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    const gone = (await owner.query("select public.pairing_tickets_sweep($1) as n", [BATCH])).rows[0].n;
    times.push(performance.now() - t0);
    if (gone !== BATCH) throw new Error(`a batch deleted ${gone} rows, not ${BATCH}`);
  }
  return median(times);
}

// The plan of one batch inside the function, from auto_explain (a superuser session).
async function batchPlan(admin) {
  const lines = [];
  const onNotice = (n) => {
    if (n.message.includes("Query Text: delete")) lines.push(n.message);
  };
  admin.on("notice", onNotice);
  await admin.query(`load 'auto_explain';
    set auto_explain.log_min_duration = 0; set auto_explain.log_analyze = on; set auto_explain.log_buffers = on;
    set auto_explain.log_nested_statements = on; set client_min_messages = log`);
  await admin.query("select public.pairing_tickets_sweep($1)", [BATCH]);
  await admin.query("reset client_min_messages; set auto_explain.log_min_duration = -1");
  admin.off("notice", onNotice);
  return lines.join("\n").replace(/^/gm, "    ");
}

const cluster = await startCluster();
try {
  console.log(`one sweep batch of ${BATCH} rows a day past expiry, median of ${RUNS}, PostgreSQL 15`);
  for (const [i, n] of sizes.entries()) {
    const db = `sweep_${n}`;
    await preparePlatform(cluster, db);
    await applyMigrationsAsOwner(cluster, db, { only: (f) => f < NEW_SWEEP });
    const admin = await cluster.connect(BOOTSTRAP_USER, db);
    const owner = await cluster.connect("postgres", db);
    try {
      const t0 = performance.now();
      const uid = (await admin.query("insert into auth.users (email, encrypted_password) values ('backlog@example.test', 'x') returning id")).rows[0].id;
      await admin.query("begin; set local session_replication_role = replica");
      await admin.query(INSERT_OLD_TICKETS, [uid, n]);
      await admin.query("commit");
      await admin.query("vacuum analyze public.pairing_tickets");
      const seeded = performance.now() - t0;
      const largest = i === sizes.length - 1;
      const before = await timeBatches(owner);
      const planBefore = largest ? await batchPlan(admin) : null;
      await applyMigrationsAsOwner(cluster, db, { only: (f) => f >= NEW_SWEEP });
      await admin.query("vacuum analyze public.pairing_tickets");
      const now = await timeBatches(owner);
      console.log(`  ${n} rows (seeded in ${(seeded / 1000).toFixed(1)} s): before ${before.toFixed(1)} ms, now ${now.toFixed(1)} ms`);
      if (largest) {
        console.log(`  plan of one batch at ${n} rows, before:\n${planBefore}`);
        console.log(`  plan of one batch at ${n} rows, now:\n${await batchPlan(admin)}`);
      }
    } finally {
      await admin.end();
      await owner.end();
    }
  }
} finally {
  await cluster.stop();
}
