// The hosted platform on a real PostgreSQL 15 (a throwaway cluster, pg-cluster.mjs), for tests and
// benches: platform.sql and hosted-postgres.sql run by the superuser supabase_admin, pg_cron as
// the platform leaves it in the database `postgres`, then every migration applied as `postgres`,
// one file per transaction. Requests run as the REST layer runs them: logged in as
// `authenticator`, then `set local role` with the JWT claims set.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { ident, MIGRATIONS_DIR, migrationFiles } from "./db.mjs";
import { BOOTSTRAP_USER, startCluster } from "./pg-cluster.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
const platformSql = (name) => readFileSync(join(HERE, name), "utf8");

async function withClient(cluster, user, database, fn) {
  const c = await cluster.connect(user, database);
  try {
    return await fn(c);
  } finally {
    await c.end();
  }
}

// Sets `database` up as the platform does (making it first unless it is `postgres`); pg_cron only
// where the server runs it.
export async function preparePlatform(cluster, database = "postgres") {
  if (database !== "postgres") {
    await withClient(cluster, BOOTSTRAP_USER, "postgres", (c) => c.query(`create database ${ident(database)}`));
  }
  await withClient(cluster, BOOTSTRAP_USER, database, async (c) => {
    await c.query(platformSql("platform.sql"));
    await c.query(platformSql("hosted-postgres.sql"));
    if (database === "postgres") await c.query(platformSql("hosted-cron.sql"));
  });
}

// Applies the migrations `only` picks (all by default) as `postgres`, each file in one
// transaction. Resolves to the notices and warnings they raised.
export async function applyMigrationsAsOwner(cluster, database = "postgres", { dir = MIGRATIONS_DIR, only = () => true } = {}) {
  return withClient(cluster, "postgres", database, async (c) => {
    const notices = [];
    c.on("notice", (n) => notices.push(n));
    for (const file of migrationFiles(dir).filter(only)) {
      await c.query("begin");
      try {
        await c.query(readFileSync(join(dir, file), "utf8"));
        await c.query("commit");
      } catch (err) {
        await c.query("rollback");
        err.message = `${file}: ${err.message}`;
        throw err;
      }
    }
    return notices;
  });
}

/**
 * A database of a fresh cluster with the platform and the migrations, and ways in:
 * admin (supabase_admin) and owner (`postgres`) run one statement; inRole runs fn(tx) in one
 * transaction of a REST request; notices are those the migrations raised. close() stops the cluster.
 */
export async function openHostedPostgres() {
  const cluster = await startCluster();
  try {
    await preparePlatform(cluster);
    const notices = await applyMigrationsAsOwner(cluster);
    const admin = await cluster.connect(BOOTSTRAP_USER);
    const owner = await cluster.connect("postgres");
    const requests = cluster.pool("authenticator");
    return {
      cluster,
      notices,
      admin: (sql, params) => admin.query(sql, params),
      owner: (sql, params) => owner.query(sql, params),
      inRole: (caller, fn) => restRequest(requests, caller, fn),
      async close() {
        await Promise.allSettled([admin.end(), owner.end(), requests.end()]);
        await cluster.stop();
      },
    };
  } catch (err) {
    await cluster.stop();
    throw err;
  }
}

const ISOLATION = new Set(["read committed", "repeatable read", "serializable"]);

// One REST request: a transaction on an `authenticator` connection under `role` with `claims`.
export async function restRequest(pool, { role, claims, isolation = "read committed" }, fn) {
  if (!ISOLATION.has(isolation)) throw new Error(`unknown isolation level: ${isolation}`);
  const c = await pool.connect();
  try {
    await c.query(`begin isolation level ${isolation}`);
    try {
      await c.query("select set_config('request.jwt.claims', $1, true)", [JSON.stringify(claims ?? { role })]);
      await c.query(`set local role ${ident(role)}`);
      const result = await fn(c);
      await c.query("commit");
      return result;
    } catch (err) {
      await c.query("rollback");
      throw err;
    }
  } finally {
    c.release();
  }
}
