// /__control: how tests and the demo set the scene. It can read and delete every account, so it
// wants this run's control token, and a Host of 127.0.0.1 or localhost on our port (a page that
// rebinds its name to 127.0.0.1 still sends its own). JSON only, no CORS headers.
import { asCaller } from "./db.mjs";
import { createUser } from "./auth.mjs";
import { HttpError, readJson, send } from "./http.mjs";
import { hostIsLocal, tokenMatches } from "./local-guard.mjs";
import { postgresError } from "./rest.mjs";
import { sweepOnce } from "./sweep.mjs";

export function initialControlState() {
  return {
    failNextTicket: null, // { message?: string }
    ticketLifetimeMs: null, // tickets created meanwhile expire this long after creation
    failReads: false,
    failAll: false,
    hang: false,
    held: [],
    counts: { ticketInserts: 0, ticketReads: 0, inflight: 0 },
    log: [],
  };
}

const bad = (message) => new HttpError(400, { error: message });

async function ticketId(svc, given) {
  if (given !== undefined && given !== true) {
    if (typeof given !== "string" || given === "") throw bad("ticket must be a non-empty string");
    return given;
  }
  const r = await svc.db.query("select id from public.pairing_tickets order by created_at desc limit 1");
  if (r.rows.length === 0) throw bad("there is no ticket yet");
  return r.rows[0].id;
}

// Redeems a ticket the way the phone does: through the function, signed in as its owner.
export async function redeemAsPhone(svc, { ticket, label } = {}) {
  const id = await ticketId(svc, ticket);
  const owner = await svc.db.query("select user_id from public.pairing_tickets where id = $1", [id]);
  const sub = owner.rows[0]?.user_id ?? "00000000-0000-0000-0000-000000000000";
  try {
    return await asCaller(svc.db, { role: "authenticated", claims: { role: "authenticated", sub } }, async (tx) => {
      const r = await tx.query("select public.redeem_pairing_ticket($1, $2) as result", [id, label ?? null]);
      return r.rows[0].result;
    });
  } catch (e) {
    const err = postgresError(e, "authenticated");
    throw new HttpError(err.status ?? 500, { error: err.message });
  }
}

async function snapshot(svc) {
  const tickets = await svc.db.query(
    "select t.*, u.email from public.pairing_tickets t join auth.users u on u.id = t.user_id order by t.created_at",
  );
  const users = await svc.db.query("select email, raw_user_meta_data from auth.users order by created_at");
  const c = svc.control;
  return {
    tickets: tickets.rows.map((r) => ({
      id: r.id,
      email: r.email,
      status: r.status,
      deviceLabel: r.device_label,
      createdAt: r.created_at.toISOString(),
      expiresAt: r.expires_at.toISOString(),
    })),
    users: users.rows.map((r) => ({ email: r.email, metadata: r.raw_user_meta_data })),
    switches: { failNextTicket: c.failNextTicket, ticketLifetimeMs: c.ticketLifetimeMs, failReads: c.failReads, failAll: c.failAll, hang: c.hang },
    counts: { ...c.counts, held: c.held.length },
    log: c.log,
  };
}

const KEYS = new Set(["reset", "failNextTicket", "ticketLifetimeMs", "failReads", "failAll", "hang", "expireTicket", "redeem", "createUser", "tokenLifetimeSec", "sweep"]);

export async function applyControl(svc, changes) {
  if (changes === null || typeof changes !== "object" || Array.isArray(changes)) throw bad("body must be a JSON object");
  for (const k of Object.keys(changes)) if (!KEYS.has(k)) throw bad(`unknown key: ${k}`);
  const c = svc.control;
  const out = {};
  if (changes.reset === true) {
    const held = c.held;
    Object.assign(c, initialControlState());
    for (const run of held) run();
    await svc.db.query("delete from public.pairing_tickets");
    await svc.db.query("delete from auth.users");
  }
  if ("failNextTicket" in changes) {
    const v = changes.failNextTicket;
    if (v === null || v === false) c.failNextTicket = null;
    else if (v === true) c.failNextTicket = {};
    else if (typeof v === "string") c.failNextTicket = { message: v };
    else throw bad("failNextTicket: true, a message, or null");
  }
  if ("ticketLifetimeMs" in changes) {
    const v = changes.ticketLifetimeMs;
    if (v !== null && (!Number.isFinite(v) || v < 0)) throw bad("ticketLifetimeMs: a number of ms, or null");
    c.ticketLifetimeMs = v;
  }
  for (const k of ["failReads", "failAll"]) {
    if (k in changes) {
      if (typeof changes[k] !== "boolean") throw bad(`${k} must be a boolean`);
      c[k] = changes[k];
    }
  }
  if ("tokenLifetimeSec" in changes) {
    const v = changes.tokenLifetimeSec;
    if (!Number.isInteger(v) || v < 1) throw bad("tokenLifetimeSec must be a positive integer");
    svc.tokenLifetimeSec = v;
  }
  if ("hang" in changes) {
    if (typeof changes.hang !== "boolean") throw bad("hang must be a boolean");
    c.hang = changes.hang;
    if (!c.hang) {
      const held = c.held;
      c.held = [];
      for (const run of held) run();
    }
  }
  if ("createUser" in changes) {
    const u = await createUser(svc, changes.createUser ?? {});
    out.user = { id: u.id, email: u.email };
  }
  if ("expireTicket" in changes) {
    const v = changes.expireTicket;
    const target = v !== null && typeof v === "object" ? v : { ticket: v };
    const id = await ticketId(svc, target.ticket);
    const inMs = target.inMs ?? 0;
    if (typeof inMs !== "number" || !Number.isFinite(inMs)) throw bad("expireTicket.inMs must be a number");
    const r = await svc.db.query(
      "update public.pairing_tickets set expires_at = now() + make_interval(secs => $2::float8 / 1000) where id = $1 returning id",
      [id, inMs],
    );
    if (r.rows.length === 0) throw bad(`no ticket ${id}`);
  }
  if ("sweep" in changes) {
    const v = changes.sweep;
    if (v !== true && !(Number.isInteger(v) && v > 0)) throw bad("sweep: true, or a batch size");
    out.swept = await sweepOnce(svc.db, v === true ? undefined : v);
  }
  if ("redeem" in changes) {
    const v = changes.redeem;
    out.redeemed = await redeemAsPhone(svc, v !== null && typeof v === "object" ? v : {});
  }
  return { ...out, ...(await snapshot(svc)) };
}

export async function handleControl(svc, req, res) {
  if (!hostIsLocal(req, svc.port)) {
    return send(res, 403, { error: `Host must be 127.0.0.1:${svc.port} or localhost:${svc.port}` });
  }
  if (!tokenMatches(req, svc.controlToken)) {
    return send(res, 401, { error: "the control token is missing or wrong (Authorization: Bearer, from the control token file)" });
  }
  if (req.method === "GET") return send(res, 200, await snapshot(svc));
  if (req.method !== "POST") return send(res, 405, { error: "GET or POST" });
  if (!String(req.headers["content-type"] ?? "").startsWith("application/json")) {
    return send(res, 415, { error: "Content-Type must be application/json" });
  }
  const body = await readJson(req, { shape: (m) => ({ error: m }) });
  return send(res, 200, await applyControl(svc, body));
}
