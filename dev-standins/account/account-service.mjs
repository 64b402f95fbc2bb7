#!/usr/bin/env node
// Local account service: the hosted account platform's Auth and REST interfaces, as far as the
// desktop app, the phone and the claim page use them, on PGlite with the repository's
// migrations. For development, the demo and every test; a real deployment applies the same
// migrations to a hosted project.
//
//   node dev-standins/account/account-service.mjs [--port 54321] [--data DIR] [--demo]
//        [--control-token-file PATH]
import { createServer } from "node:http";
import { randomBytes } from "node:crypto";
import { request as httpRequest } from "node:http";
import { fileURLToPath } from "node:url";
import { resolve } from "node:path";
import { handleAuth, createUser } from "./auth.mjs";
import { handleClaim } from "./claim.mjs";
import { applyControl, handleControl, initialControlState } from "./control.mjs";
import { exposedSchema, openDatabase } from "./db.mjs";
import { API_VERSION, HttpError, corsHeaders, preflight, send } from "./http.mjs";
import { handleRest } from "./rest.mjs";
import { closeTree, newControlToken, privateDataDir, writeControlToken } from "./local-guard.mjs";
import { startSweeper } from "./sweep.mjs";
import { newSecret } from "./tokens.mjs";

export const DEFAULT_PORT = 54321;
// The development publishable key every default build of the app carries.
export const DEV_PUBLISHABLE_KEY = "sb_publishable_TaveluneLocalDevelopmentKey0001";
export const DEFAULT_TOKEN_LIFETIME_SEC = 300;

async function jwtSecret(db) {
  const r = await db.query("select value from auth.config where key = 'jwt_secret'");
  if (r.rows.length > 0) return r.rows[0].value;
  const secret = newSecret();
  await db.query("insert into auth.config (key, value) values ('jwt_secret', $1)", [secret]);
  return secret;
}

function checkApiKey(svc, req, url) {
  const key = req.headers.apikey ?? url.searchParams.get("apikey");
  if (key !== svc.publishableKey) {
    throw new HttpError(401, {
      message: "Invalid API key",
      hint: "Double check your Supabase `anon` or `service_role` API key.",
    });
  }
}

// Ticket-specific switches of /__control, applied before the database sees the request.
function restHooks(svc) {
  const c = svc.control;
  return {
    beforeInsert(table) {
      if (table !== "pairing_tickets") return;
      c.counts.ticketInserts++;
      if (c.failNextTicket !== null) {
        const f = c.failNextTicket;
        c.failNextTicket = null;
        // Without a message the body carries none, as a bare gateway error would.
        throw new HttpError(500, f.message === undefined ? {} : { code: "XX000", message: f.message, details: null, hint: null });
      }
    },
    // A test's shorter lifetime, set in the same transaction (as the database owner) before
    // the row is answered, so the caller sees the expiry it will have.
    async afterInsert(table, tx, rows, select) {
      if (table !== "pairing_tickets" || c.ticketLifetimeMs === null) return rows;
      await tx.exec("reset role");
      const r = await tx.query(
        `update public.pairing_tickets set expires_at = created_at + make_interval(secs => $1::float8 / 1000)
          where id in (select id from public.pairing_tickets order by created_at desc limit $2) returning ${select}`,
        [c.ticketLifetimeMs, rows.length],
      );
      return r.rows;
    },
    beforeRead(table) {
      if (table !== "pairing_tickets") return;
      c.counts.ticketReads++;
      if (c.failReads) throw new HttpError(500, { code: "XX000", message: "ticket reads are failing", details: null, hint: null });
    },
  };
}

async function route(svc, req, res, url) {
  const path = url.pathname;
  if (path === "/__control") return handleControl(svc, req, res);
  if (path === "/claim" || path === "/claim/") return handleClaim(svc, req, res);
  if (path === "/") {
    res.writeHead(302, { Location: "/claim" });
    return res.end();
  }
  const api = path.startsWith("/auth/v1/") || path.startsWith("/rest/v1/");
  if (!api) return send(res, 404, { message: "not found" });
  if (req.method === "OPTIONS") return preflight(req, res);

  const c = svc.control;
  const headers = { ...corsHeaders(req), "X-Supabase-Api-Version": API_VERSION };
  for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
  const answer = async () => {
    c.counts.inflight++;
    try {
      if (c.failAll) throw new HttpError(500, { message: "the account service failed (test switch)" });
      if (path !== "/auth/v1/health") checkApiKey(svc, req, url);
      if (path.startsWith("/auth/v1/")) await handleAuth(svc, req, res, url);
      else await handleRest(svc, req, res, url, restHooks(svc));
    } finally {
      c.counts.inflight--;
    }
  };
  if (c.hang) {
    // Held until the switch is turned off (or the client gives up).
    await new Promise((r) => c.held.push(r));
    if (res.destroyed || req.destroyed) return;
  }
  await answer().catch((e) => {
    if (e instanceof HttpError) return send(res, e.status, e.body, e.headers);
    throw e;
  });
}

function logEntry(svc, req, res, url) {
  const log = svc.control.log;
  const entry = { at: new Date().toISOString(), method: req.method, path: url.pathname, query: url.search, status: null };
  log.push(entry);
  if (log.length > 500) log.shift();
  res.on("finish", () => (entry.status = res.statusCode));
}

/**
 * Starts the service. options: port (0 = any free), host, dataDir (persist there, a 0700 folder;
 * memory when absent), publishableKey, tokenLifetimeSec, demo (seed an account; its password is
 * returned), controlToken (what /__control wants as its bearer; random when absent),
 * controlTokenFile (written 0600 before the port opens; true: a fresh 0700 temp folder's),
 * sweepEveryMs (how often old tickets are swept, a batch at a time; 0: never).
 */
export async function startAccountService({
  port = DEFAULT_PORT,
  host = "127.0.0.1",
  dataDir,
  publishableKey = DEV_PUBLISHABLE_KEY,
  tokenLifetimeSec = DEFAULT_TOKEN_LIFETIME_SEC,
  demo = false,
  controlToken = newControlToken(),
  controlTokenFile,
  sweepEveryMs,
} = {}) {
  if (dataDir) privateDataDir(dataDir);
  const db = await openDatabase({ dataDir });
  // A new folder is unpacked from the template with the modes stored in it.
  if (dataDir) closeTree(dataDir);
  const svc = {
    db,
    controlToken,
    port: null,
    publishableKey,
    tokenLifetimeSec,
    secret: await jwtSecret(db),
    schema: await exposedSchema(db),
    control: initialControlState(),
    issuer: "",
  };
  const sockets = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    if (url.pathname !== "/__control") logEntry(svc, req, res, url);
    route(svc, req, res, url).catch((e) => {
      if (e instanceof HttpError) return send(res, e.status, e.body, e.headers);
      send(res, 500, { message: `account service: ${e?.message ?? e}` }, corsHeaders(req));
    });
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  // The file is there before the port answers, so a script that waited for the port finds it.
  let tokenFile = null;
  try {
    if (controlTokenFile) tokenFile = writeControlToken(controlToken, controlTokenFile === true ? undefined : controlTokenFile);
    await new Promise((ok, fail) => {
      server.once("error", fail);
      server.listen(port, host, ok);
    });
  } catch (e) {
    tokenFile?.remove();
    await db.close();
    throw e;
  }
  const actual = server.address().port;
  svc.port = actual;
  const url = `http://${host}:${actual}`;
  svc.issuer = `${url}/auth/v1`;
  const sweeper = sweepEveryMs === 0 ? null : startSweeper(db, {
    everyMs: sweepEveryMs,
    onError: (e) => console.error(`account-service: ticket sweep failed: ${e?.message ?? e}`),
  });

  let demoAccount = null;
  if (demo) {
    const email = "demo@tavelune.test";
    const password = randomBytes(6).toString("base64url");
    await db.query("delete from auth.users where email = $1", [email]);
    await createUser(svc, { email, password });
    demoAccount = { email, password };
  }

  return {
    port: actual,
    url,
    svc,
    demoAccount,
    controlToken,
    controlTokenFile: tokenFile?.file ?? null,
    control: (changes) => applyControl(svc, changes),
    async close() {
      tokenFile?.remove();
      for (const run of svc.control.held.splice(0)) run();
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(() => r()));
      await sweeper?.stop();
      await db.close();
      // The command line runs under umask 077; a caller in its own process may not have.
      if (dataDir) closeTree(dataDir);
    },
  };
}

// Exits 0 once something answers HTTP on the port, 1 after the timeout.
async function waitForService(port, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const up = await new Promise((r) => {
      const req = httpRequest({ host: "127.0.0.1", port, path: "/auth/v1/health", timeout: 500, agent: false }, (res) => {
        res.resume();
        r(true);
      });
      req.on("error", () => r(false));
      req.on("timeout", () => req.destroy());
      req.end();
    });
    if (up) return 0;
    if (Date.now() > deadline) {
      console.error(`account-service: nothing answers on 127.0.0.1:${port} after ${timeoutMs} ms`);
      return 1;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
}

function parseArgs(argv) {
  const opts = { port: DEFAULT_PORT, wait: false, timeoutMs: 60_000 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === "--port") opts.port = Number(value());
    else if (a === "--host") opts.host = value();
    else if (a === "--data") opts.dataDir = resolve(value());
    else if (a === "--demo") opts.demo = true;
    else if (a === "--wait") opts.wait = true;
    else if (a === "--timeout-ms") opts.timeoutMs = Number(value());
    else if (a === "--token-lifetime") opts.tokenLifetimeSec = Number(value());
    else if (a === "--publishable-key") opts.publishableKey = value();
    else if (a === "--control-token-file") opts.controlTokenFile = resolve(value());
    else throw new Error(`unknown argument: ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error("--port: 0 to 65535");
  return opts;
}

async function main() {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    console.error(`account-service: ${e.message}`);
    process.exit(2);
  }
  if (opts.wait) process.exit(await waitForService(opts.port, opts.timeoutMs));
  // Nothing it writes (the data folder, the token file) is for other users.
  process.umask(0o077);
  let service;
  try {
    service = await startAccountService({ ...opts, controlTokenFile: opts.controlTokenFile ?? true });
  } catch (e) {
    const why = e?.code === "EADDRINUSE" ? `127.0.0.1:${opts.port} is already in use` : e?.message ?? String(e);
    console.error(`account-service: ${why}`);
    process.exit(1);
  }
  console.log(`account-service listening on ${service.url}`);
  console.log(`account-service: control token in ${service.controlTokenFile}`);
  if (service.demoAccount) {
    console.log(`account-service: demo account ${service.demoAccount.email}  password ${service.demoAccount.password}`);
  }
  const stop = () => service.close().then(() => process.exit(0), () => process.exit(0));
  process.once("SIGINT", stop);
  process.once("SIGTERM", stop);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) await main();
