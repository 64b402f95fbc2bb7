// The service's database: PGlite (PostgreSQL compiled to WebAssembly, in this process), set up
// the way the hosted platform is (platform.sql) and then with the repository's migrations.
// Every API request runs in one transaction under the caller's role and JWT claims, so row level
// security decides what a request may see or change, exactly as it does on the hosted service.
import { PGlite } from "@electric-sql/pglite";
import { pgcrypto } from "@electric-sql/pglite/contrib/pgcrypto";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
export const MIGRATIONS_DIR = resolve(HERE, "../../supabase/migrations");

export const API_ROLES = new Set(["anon", "authenticated"]);

// A fresh database costs several seconds of initdb in WebAssembly. The state after setup is kept
// as a tarball in node_modules/.cache, named by everything it was built from, and later fresh
// databases start from a copy of it.
const CACHE_DIR = resolve(HERE, "../../node_modules/.cache/tavelune-account-service");

function templateKey(dir) {
  const h = createHash("sha256");
  h.update(JSON.parse(readFileSync(resolve(HERE, "../../node_modules/@electric-sql/pglite/package.json"), "utf8")).version);
  h.update(readFileSync(join(HERE, "platform.sql")));
  for (const f of migrationFiles(dir)) h.update(f).update(readFileSync(join(dir, f)));
  return h.digest("hex").slice(0, 16);
}

async function setUpFresh(db) {
  await db.exec(readFileSync(join(HERE, "platform.sql"), "utf8"));
  await db.exec("create table auth.schema_migrations (version text primary key)");
}

/**
 * Opens the database: in memory, or persisted in dataDir. A fresh one is set up like the hosted
 * platform, then every migration not applied yet is applied.
 */
export async function openDatabase({ dataDir, migrationsDir = MIGRATIONS_DIR, useTemplate = true } = {}) {
  const fresh = !dataDir || !existsSync(join(dataDir, "PG_VERSION"));
  if (!fresh) {
    const db = await PGlite.create({ dataDir, extensions: { pgcrypto } });
    await applyMigrations(db, migrationsDir);
    return db;
  }
  const template = useTemplate ? join(CACHE_DIR, `${templateKey(migrationsDir)}.tar`) : null;
  if (template !== null && existsSync(template)) {
    const loadDataDir = new Blob([readFileSync(template)]);
    return PGlite.create({ dataDir, loadDataDir, extensions: { pgcrypto } });
  }
  const db = await PGlite.create({ dataDir, extensions: { pgcrypto } });
  await setUpFresh(db);
  await applyMigrations(db, migrationsDir);
  if (template !== null) {
    try {
      const tar = Buffer.from(await (await db.dumpDataDir("none")).arrayBuffer());
      mkdirSync(CACHE_DIR, { recursive: true });
      const tmp = `${template}.${process.pid}.tmp`;
      writeFileSync(tmp, tar);
      renameSync(tmp, template);
    } catch {
      // Only a speed-up: without it the next start sets up from scratch again.
    }
  }
  return db;
}

export const migrationFiles = (dir) => readdirSync(dir).filter((f) => f.endsWith(".sql")).sort();

// Applies the migrations not applied yet, in name order, each in its own transaction.
export async function applyMigrations(db, dir = MIGRATIONS_DIR) {
  const done = new Set((await db.query("select version from auth.schema_migrations")).rows.map((r) => r.version));
  for (const file of migrationFiles(dir)) {
    if (done.has(file)) continue;
    const sql = readFileSync(join(dir, file), "utf8");
    await db.transaction(async (tx) => {
      await tx.exec(sql);
      await tx.query("insert into auth.schema_migrations (version) values ($1)", [file]);
    });
  }
}

// Runs fn(tx) in a transaction as `role` with `claims` set as request.jwt.claims, the way the
// hosted REST layer does. The role is one of the API roles, never taken from the request as is.
export async function asCaller(db, { role, claims }, fn) {
  if (!API_ROLES.has(role)) throw new Error(`not an API role: ${role}`);
  return inRole(db, { role, claims }, fn);
}

// The same for any role; for tests that act as service_role too.
export async function inRole(db, { role, claims }, fn) {
  return db.transaction(async (tx) => {
    await tx.query("select set_config('request.jwt.claims', $1, true)", [JSON.stringify(claims ?? { role })]);
    await tx.exec(`set local role ${role}`);
    return fn(tx);
  });
}

// Columns of the tables the REST interface exposes (the public schema), for checking names.
export async function exposedSchema(db) {
  const cols = await db.query(
    `select table_name, column_name from information_schema.columns
      where table_schema = 'public' order by table_name, ordinal_position`,
  );
  const tables = new Map();
  for (const { table_name, column_name } of cols.rows) {
    if (!tables.has(table_name)) tables.set(table_name, []);
    tables.get(table_name).push(column_name);
  }
  const fns = await db.query(
    `select p.proname, coalesce(p.proargnames, '{}') as args
       from pg_proc p join pg_namespace n on n.oid = p.pronamespace
      where n.nspname = 'public'`,
  );
  const functions = new Map(fns.rows.map((r) => [r.proname, r.args]));
  return { tables, functions };
}

// A quoted identifier; callers check names against exposedSchema first.
export function ident(name) {
  return '"' + String(name).replaceAll('"', '""') + '"';
}
