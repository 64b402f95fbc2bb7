// The attack table's harness: a private network namespace, a second local user, and cleanup.
//
// The table runs as root (standing in for the desktop user, "the victim") inside its own network
// namespace, so fixed ports are free and nothing reaches the host's loopback. Each attack runs
// as another uid/gid with no supplementary groups (setpriv), as a second person logged in to the
// same machine would.
import { spawn, spawnSync } from "node:child_process";
import { accessSync, chmodSync, chownSync, constants, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir as osTmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const NS_MARK = "TAVELUNE_ATTACK_NAMESPACE";
const OTHER_ID = 65534; // nobody / nogroup
const OTHER_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

function onPath(name) {
  return spawnSync("sh", ["-c", `command -v ${name}`], { stdio: "ignore" }).status === 0;
}

/** Why the table cannot run here, or null. */
export function skipReason() {
  if (process.platform !== "linux") return "the attack table needs Linux namespaces";
  if (typeof process.getuid !== "function" || process.getuid() !== 0) return "the attack table runs as root (it switches to a second uid with setpriv)";
  for (const tool of ["unshare", "setpriv", "ip"]) if (!onPath(tool)) return `${tool} is not installed`;
  if (process.env[NS_MARK] === "1") return null;
  const probe = spawnSync("unshare", ["-n", "true"], { stdio: "ignore" });
  if (probe.status !== 0) return "unshare -n is not permitted here";
  return null;
}

export const inPrivateNetwork = () => process.env[NS_MARK] === "1";

/**
 * Runs this same file again inside a fresh network namespace with loopback up and returns its
 * exit code. Output goes straight through, so a test runner reading the child sees the rows.
 */
export function reexecInPrivateNetwork(file) {
  const args = [...process.execArgv, file, ...process.argv.slice(2)];
  const r = spawnSync(
    "unshare",
    ["-n", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", process.execPath, ...args],
    { stdio: "inherit", env: { ...process.env, [NS_MARK]: "1" } },
  );
  if (r.error) throw r.error;
  return r.status ?? 1;
}

function shippedNode() {
  const p = join(root, "build/resources/runtime/bin/node");
  try {
    accessSync(p, constants.X_OK);
    return p;
  } catch {
    return process.execPath;
  }
}

// A process group is ended as a whole: setpriv execs the command, which may start its own.
function endGroup(child, graceMs = 2000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((done) => {
    const kill = (sig) => {
      try {
        process.kill(-child.pid, sig);
      } catch {
        try {
          child.kill(sig);
        } catch {}
      }
    };
    const t = setTimeout(() => kill("SIGKILL"), graceMs);
    child.once("exit", () => {
      clearTimeout(t);
      kill("SIGKILL"); // stragglers of the group
      done();
    });
    kill("SIGTERM");
  });
}

function collect(child, { timeoutMs, input }) {
  return new Promise((done, fail) => {
    let stdout = "";
    let stderr = "";
    let timedOut = false;
    child.stdout?.setEncoding("utf8").on("data", (d) => (stdout += d));
    child.stderr?.setEncoding("utf8").on("data", (d) => (stderr += d));
    const t = setTimeout(() => {
      timedOut = true;
      endGroup(child, 200);
    }, timeoutMs);
    child.once("error", (e) => {
      clearTimeout(t);
      fail(e);
    });
    child.once("close", (code, signal) => {
      clearTimeout(t);
      done({ code, signal, stdout, stderr, timedOut });
    });
    if (child.stdin) {
      if (input !== undefined) child.stdin.end(input);
      else child.stdin.end();
    }
  });
}

/** A fresh ctx for one row; call ctx.cleanup() when the row ends. */
export function makeContext({ otherUid = OTHER_ID, otherGid = OTHER_ID } = {}) {
  const base = mkdtempSync(join(osTmpdir(), "tavelune-attack-"));
  chmodSync(base, 0o755);
  const cleanups = [];
  const children = new Set();
  let n = 0;
  const fresh = (prefix, mode) => {
    const dir = join(base, `${prefix}-${++n}`);
    mkdirSync(dir);
    chmodSync(dir, mode); // not left to the umask
    return dir;
  };
  // The other user's own HOME, which it owns (some tools want a writable HOME).
  const otherHome = fresh("other-home", 0o700);
  chownSync(otherHome, otherUid, otherGid);

  const track = (child) => {
    children.add(child);
    child.once("exit", () => children.delete(child));
    return child;
  };
  const otherEnv = (env) => ({ PATH: OTHER_PATH, HOME: otherHome, LANG: "C.UTF-8", ...env });
  const asOtherArgs = (cmd, args) => [`--reuid=${otherUid}`, `--regid=${otherGid}`, "--clear-groups", "--", cmd, ...args];

  const ctx = {
    root,
    otherUid,
    otherGid,
    otherHome,
    node: shippedNode(),
    /** A fresh victim HOME (0700, owned by root). */
    newHome: () => fresh("home", 0o700),
    /** A fresh 0755 directory the other user can read (attacker scripts go here). */
    tmpdir: () => fresh("tmp", 0o755),
    onCleanup(fn) {
      cleanups.push(fn);
    },
    /** Runs cmd as the other user to its end: { code, signal, stdout, stderr, timedOut }. */
    asOther(cmd, args = [], { env = {}, timeoutMs = 15_000, input, cwd } = {}) {
      const child = track(
        spawn("setpriv", asOtherArgs(cmd, args), { env: otherEnv(env), cwd: cwd ?? otherHome, detached: true, stdio: ["pipe", "pipe", "pipe"] }),
      );
      return collect(child, { timeoutMs, input });
    },
    /** Starts cmd as the other user and leaves it running (ended when the row ends). */
    spawnAsOther(cmd, args = [], { env = {}, cwd, stdio = ["ignore", "pipe", "pipe"] } = {}) {
      return track(spawn("setpriv", asOtherArgs(cmd, args), { env: otherEnv(env), cwd: cwd ?? otherHome, detached: true, stdio }));
    },
    /** Runs cmd as the victim (root) to its end: { code, signal, stdout, stderr, timedOut }. */
    run(cmd, args = [], { env = process.env, timeoutMs = 30_000, input, cwd } = {}) {
      const child = track(spawn(cmd, args, { env, cwd, detached: true, stdio: ["pipe", "pipe", "pipe"] }));
      return collect(child, { timeoutMs, input });
    },
    /** Starts cmd as the victim (root), ended when the row ends. */
    spawn(cmd, args = [], opts = {}) {
      return track(spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"], ...opts, detached: true }));
    },
    /** Resolves with the first line of child's stdout (or stderr) matching re. */
    waitForLine(child, re, timeoutMs = 30_000) {
      return new Promise((done, fail) => {
        let seen = "";
        const streams = [child.stdout, child.stderr].filter(Boolean);
        const stop = () => {
          clearTimeout(t);
          for (const s of streams) s.off("data", onData);
          child.off("exit", onExit);
        };
        const onData = (d) => {
          seen += d;
          const m = re.exec(seen);
          if (m) {
            stop();
            done(m);
          }
        };
        const onExit = (code) => {
          stop();
          fail(new Error(`exited (${code}) before ${re}; output:\n${seen}`));
        };
        const t = setTimeout(() => {
          stop();
          fail(new Error(`no ${re} within ${timeoutMs} ms; output:\n${seen}`));
        }, timeoutMs);
        for (const s of streams) s.setEncoding("utf8").on("data", onData);
        child.on("exit", onExit);
      });
    },
    async cleanup() {
      let first = null;
      for (const fn of cleanups.splice(0).reverse()) {
        try {
          await fn();
        } catch (e) {
          first ??= e;
        }
      }
      await Promise.all([...children].map((c) => endGroup(c)));
      rmSync(base, { recursive: true, force: true });
      if (first) throw first;
    },
  };
  return ctx;
}
