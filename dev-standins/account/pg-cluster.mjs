// A throwaway PostgreSQL 15 cluster from Debian's packages, for tests and benches: initdb into a
// fresh temp folder, the server listening on a unix socket in that folder only (no TCP at all),
// pg_cron preloaded for the database `postgres`. initdb and postgres refuse to run as root, so as
// root both run as the `postgres` system user. The server gets SIGQUIT if this process dies, and
// stop() (or this process exiting, or SIGINT/SIGTERM) removes the folder.
import { spawn, spawnSync } from "node:child_process";
import { chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import pg from "pg";

export const PG_BIN = process.env.TAVELUNE_PG_BIN ?? "/usr/lib/postgresql/15/bin";
export const BOOTSTRAP_USER = "supabase_admin";
const PORT = 5432; // names the socket file only

// The account that runs the server: ourselves, or `postgres` when we are root.
function serverAccount() {
  if (process.getuid() !== 0) return null;
  const line = readFileSync("/etc/passwd", "utf8").split("\n").find((l) => l.startsWith("postgres:"));
  if (!line) throw new Error("no `postgres` system user to run PostgreSQL as: run scripts/setup.sh");
  const [, , uid, gid] = line.split(":");
  return { uid: Number(uid), gid: Number(gid) };
}

// setpriv drops root when needed and ties the child's life to ours.
function asServer(account, cmd, args) {
  const ids = account ? ["--reuid=postgres", "--regid=postgres", "--clear-groups"] : [];
  return ["setpriv", [...ids, "--pdeathsig=QUIT", "--", join(PG_BIN, cmd), ...args]];
}

function waitReady(child, log) {
  return new Promise((ok, fail) => {
    const onData = (d) => {
      log.push(String(d));
      if (log.join("").includes("database system is ready to accept connections")) {
        child.stderr.off("data", onData);
        child.stderr.resume();
        ok();
      }
    };
    child.stderr.on("data", onData);
    child.once("exit", (code, signal) =>
      fail(new Error(`postgres exited (${code ?? signal}) before it was ready:\n${log.join("")}`)),
    );
  });
}

/**
 * Starts a cluster whose bootstrap superuser is supabase_admin. Resolves to
 * { socketDir, port, connect(user, database), pool(user, database), stop() }.
 */
export async function startCluster() {
  const libDir = spawnSync(join(PG_BIN, "pg_config"), ["--pkglibdir"], { encoding: "utf8" }).stdout?.trim();
  if (!libDir || !existsSync(join(libDir, "pg_cron.so"))) {
    throw new Error(`PostgreSQL 15 with pg_cron is not installed (${PG_BIN}): run scripts/setup.sh (postgresql-15, postgresql-15-cron)`);
  }
  const account = serverAccount();
  const dir = mkdtempSync(join(tmpdir(), "tavelune-pg-"));
  const data = join(dir, "data");
  let child = null;
  // Retries: a server just killed may still be writing there.
  const removeDir = () => rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  const onExit = () => {
    child?.kill("SIGKILL");
    removeDir();
  };
  const onSignal = (sig) => {
    onExit();
    process.removeListener("exit", onExit);
    process.kill(process.pid, sig);
  };
  process.once("exit", onExit);
  process.once("SIGINT", onSignal);
  process.once("SIGTERM", onSignal);
  const forget = () => {
    process.removeListener("exit", onExit);
    process.removeListener("SIGINT", onSignal);
    process.removeListener("SIGTERM", onSignal);
  };

  try {
    mkdirSync(data, { mode: 0o700 });
    if (account) {
      chownSync(dir, account.uid, account.gid);
      chownSync(data, account.uid, account.gid);
    }
    const [cmd, initArgs] = asServer(account, "initdb", [
      "-D", data, "-U", BOOTSTRAP_USER, "--auth=trust", "--no-sync", "--no-instructions",
      "--encoding=UTF8", "--locale=C",
    ]);
    const init = spawnSync(cmd, initArgs, { encoding: "utf8", cwd: dir });
    if (init.status !== 0) throw new Error(`initdb failed (${init.status ?? init.signal}):\n${init.stderr}${init.stdout}`);

    const conf = {
      listen_addresses: "",
      unix_socket_directories: dir,
      port: PORT,
      shared_preload_libraries: "pg_cron",
      "cron.database_name": "postgres",
      // pg_cron runs jobs over libpq: through the same socket.
      "cron.host": dir,
      fsync: "off",
      synchronous_commit: "off",
      full_page_writes: "off",
    };
    const [pcmd, pargs] = asServer(account, "postgres", [
      "-D", data, ...Object.entries(conf).flatMap(([k, v]) => ["-c", `${k}=${v}`]),
    ]);
    const log = [];
    child = spawn(pcmd, pargs, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
    await waitReady(child, log);
  } catch (err) {
    onExit();
    forget();
    throw err;
  }

  // A connection the server drops (as stop() does) fails its queries; the event alone is no
  // reason to crash the process.
  const connect = async (user, database = "postgres") => {
    const client = new pg.Client({ host: dir, port: PORT, user, database });
    client.on("error", () => {});
    await client.connect();
    return client;
  };
  const pool = (user, database = "postgres", max = 25) =>
    new pg.Pool({ host: dir, port: PORT, user, database, max }).on("error", () => {});

  const stop = async () => {
    forget();
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((ok) => child.once("exit", ok));
      child.kill("SIGINT"); // fast shutdown
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      await exited;
      clearTimeout(timer);
    }
    removeDir();
  };
  return { socketDir: dir, port: PORT, connect, pool, stop };
}
