// What keeps the service to the desktop user who started it: a per-run control token (in a file
// only that user can read), the Host header of /__control (a web page that rebinds its own name
// to 127.0.0.1 still sends its name), the Origin of the claim form, and a private data folder.
import { randomBytes, timingSafeEqual } from "node:crypto";
import {
  chmodSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, unlinkSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";

export const newControlToken = () => randomBytes(32).toString("base64url");

// The addresses this service is reached at from this machine.
export function localHosts(port) {
  return new Set([`127.0.0.1:${port}`, `localhost:${port}`]);
}

export function hostIsLocal(req, port) {
  return localHosts(port).has(String(req.headers.host ?? "").toLowerCase());
}

export function tokenMatches(req, token) {
  const m = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? "");
  if (!m) return false;
  const got = Buffer.from(m[1]);
  const want = Buffer.from(token);
  return got.length === want.length && timingSafeEqual(got, want);
}

// A form post from a browser carries Origin (and Sec-Fetch-Site); only our own page's is taken.
// A client that is not a browser sends neither, and could call the sign-up API directly anyway.
export function formFromOwnPage(req, port) {
  const origin = req.headers.origin;
  if (origin !== undefined) return [...localHosts(port)].some((h) => origin === `http://${h}`);
  const site = req.headers["sec-fetch-site"];
  return site === undefined || site === "same-origin" || site === "none";
}

/**
 * Writes the token to file, 0600, replacing what is there by a rename (never writing through a
 * link someone left at that name). Without a file, a fresh 0700 folder under the temp folder gets
 * one. Returns { file, remove() }.
 */
export function writeControlToken(token, file) {
  let runDir = null;
  if (!file) {
    runDir = mkdtempSync(join(tmpdir(), "tavelune-account-service-")); // 0700
    file = join(runDir, "control-token");
  }
  const tmp = join(dirname(file), `.${basename(file)}.${process.pid}.${randomBytes(4).toString("hex")}`);
  writeFileSync(tmp, `${token}\n`, { mode: 0o600, flag: "wx" });
  try {
    renameSync(tmp, file);
  } catch (e) {
    rmSync(tmp, { force: true });
    throw e;
  }
  return {
    file,
    remove() {
      if (runDir) return rmSync(runDir, { recursive: true, force: true });
      try {
        // Only if it is still this run's token.
        if (readFileSync(file, "utf8").trim() === token) unlinkSync(file);
      } catch {}
    },
  };
}

export function closeTree(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const st = lstatSync(p);
    if (st.isSymbolicLink()) continue;
    if ((st.mode & 0o077) !== 0) chmodSync(p, st.mode & 0o700);
    if (st.isDirectory()) closeTree(p);
  }
}

/**
 * The data folder: created 0700, or an existing folder of ours made 0700 with nothing in it
 * readable by others (older runs left 0666 files). A link or someone else's folder is refused.
 */
export function privateDataDir(dir) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const st = lstatSync(dir);
  if (!st.isDirectory()) throw new Error(`--data ${dir}: not a folder`);
  if (typeof process.getuid === "function" && st.uid !== process.getuid()) {
    throw new Error(`--data ${dir}: owned by uid ${st.uid}, not by this user`);
  }
  chmodSync(dir, 0o700);
  closeTree(dir);
}
