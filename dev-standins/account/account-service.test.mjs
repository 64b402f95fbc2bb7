// The account service against the real client library, and the migrations' row level security
// on a real PostgreSQL (PGlite). One service for the file: starting one costs seconds.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createClient } from "@supabase/supabase-js";
import { request } from "node:http";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startAccountService, DEV_PUBLISHABLE_KEY } from "./account-service.mjs";

let svc;
const PASSWORD = "correct horse";

function client() {
  const mem = new Map();
  return createClient(svc.url, DEV_PUBLISHABLE_KEY, {
    auth: {
      storage: { getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => mem.set(k, v), removeItem: (k) => mem.delete(k) },
      autoRefreshToken: false,
      detectSessionInUrl: false,
    },
    // No realtime here; Node 20 has no WebSocket for the client to find.
    realtime: { transport: class {} },
  });
}

async function signedIn(email) {
  await svc.control({ createUser: { email, password: PASSWORD } }).catch(() => {});
  const c = client();
  const { error } = await c.auth.signInWithPassword({ email, password: PASSWORD });
  assert.equal(error, null);
  return c;
}

const newTicket = async (c) => {
  const r = await c.from("pairing_tickets").insert({}).select("id, expires_at").single();
  assert.equal(r.error, null);
  return r.data;
};

const api = (path, init = {}) =>
  fetch(svc.url + path, { ...init, headers: { apikey: DEV_PUBLISHABLE_KEY, ...init.headers } });

before(async () => {
  // No sweep timer: the tests sweep when they mean to.
  svc = await startAccountService({ port: 0, sweepEveryMs: 0 });
});
after(async () => {
  await svc?.close();
});

test("a ticket gets its id, lifetime and status from the database", async () => {
  const c = await signedIn("owner@example.test");
  const t = await newTicket(c);
  assert.match(t.id, /^[A-Za-z0-9_-]{24}$/);
  const life = Date.parse(t.expires_at) - Date.now();
  assert.ok(life > 4.5 * 60_000 && life <= 5 * 60_000, `lifetime ${life} ms`);
  const read = await c.from("pairing_tickets").select("status, device_label").eq("id", t.id).maybeSingle();
  assert.deepEqual(read.data, { status: "pending", device_label: null });
});

test("an account cannot choose a ticket's id, expiry, status or owner", async () => {
  const owner = await signedIn("owner@example.test");
  const other = await signedIn("other@example.test");
  const { data: otherUser } = await other.auth.getUser();
  const cases = [
    [{ id: "chosen-by-the-client" }, 403, "42501"],
    [{ expires_at: "2099-01-01T00:00:00Z" }, 403, "42501"],
    [{ status: "redeemed" }, 403, "42501"],
    [{ device_label: "x" }, 403, "42501"],
    [{ user_id: otherUser.user.id }, 403, "42501"],
    [{ no_such_column: 1 }, 400, "PGRST204"],
  ];
  for (const [row, status, code] of cases) {
    const r = await owner.from("pairing_tickets").insert(row).select("id").single();
    assert.equal(r.status, status, JSON.stringify(row));
    assert.equal(r.error?.code, code, JSON.stringify(row));
  }
  const anon = await client().from("pairing_tickets").insert({}).select("id").single();
  assert.equal(anon.status, 401);
});

test("another account can neither read nor redeem a ticket", async () => {
  const owner = await signedIn("owner@example.test");
  const other = await signedIn("other@example.test");
  const t = await newTicket(owner);

  const read = await other.from("pairing_tickets").select("status").eq("id", t.id).maybeSingle();
  assert.equal(read.error, null);
  assert.equal(read.data, null);
  const all = await other.from("pairing_tickets").select("id");
  assert.ok(!all.data.some((r) => r.id === t.id));

  const r = await other.rpc("redeem_pairing_ticket", { ticket_id: t.id, device_label: "thief" });
  assert.equal(r.status, 404);
  assert.equal(r.error.message, "pairing ticket not found");
  const still = await owner.from("pairing_tickets").select("status").eq("id", t.id).single();
  assert.equal(still.data.status, "pending");
});

test("a ticket is redeemed once, and never after it expired", async () => {
  const phone = await signedIn("owner@example.test");
  const desk = await signedIn("owner@example.test");
  const t = await newTicket(desk);

  const ok = await phone.rpc("redeem_pairing_ticket", { ticket_id: t.id, device_label: "  Pixel <8>  " });
  assert.equal(ok.error, null);
  assert.deepEqual(ok.data, { id: t.id, status: "redeemed", device_label: "Pixel <8>" });
  const again = await phone.rpc("redeem_pairing_ticket", { ticket_id: t.id, device_label: "Pixel" });
  assert.equal(again.status, 409);
  assert.equal(again.error.message, "pairing ticket already redeemed");
  const row = await desk.from("pairing_tickets").select("status, device_label").eq("id", t.id).single();
  assert.deepEqual(row.data, { status: "redeemed", device_label: "Pixel <8>" });

  const late = await newTicket(desk);
  await svc.control({ expireTicket: { ticket: late.id } });
  const expired = await phone.rpc("redeem_pairing_ticket", { ticket_id: late.id, device_label: null });
  assert.equal(expired.status, 410);
  assert.equal(expired.error.message, "pairing ticket expired");

  const anon = await client().rpc("redeem_pairing_ticket", { ticket_id: t.id });
  assert.equal(anon.status, 401);
});

test("sign-in, refresh, metadata merge and sign-out", async () => {
  const c = client();
  const wrong = await c.auth.signInWithPassword({ email: "owner@example.test", password: "nope" });
  assert.equal(wrong.error?.code, "invalid_credentials");
  await svc.control({ tokenLifetimeSec: 120 });
  const { data } = await c.auth.signInWithPassword({ email: "OWNER@example.test ", password: PASSWORD });
  assert.equal(data.session.expires_in, 120);
  await svc.control({ tokenLifetimeSec: 300 });

  const first = await c.auth.updateUser({ data: { telemetry_opt_in: true, theme: "dark" } });
  const second = await c.auth.updateUser({ data: { telemetry_opt_in: false } });
  assert.equal(first.error, null);
  assert.deepEqual(second.data.user.user_metadata, { telemetry_opt_in: false, theme: "dark" });

  const before = (await c.auth.getSession()).data.session;
  const refreshed = await c.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, before.refresh_token);
  assert.equal(refreshed.data.session.user.user_metadata.telemetry_opt_in, false);

  const token = refreshed.data.session.access_token;
  const out = await api("/auth/v1/logout?scope=global", { method: "POST", headers: { Authorization: `Bearer ${token}` } });
  assert.equal(out.status, 204);
  const user = await api("/auth/v1/user", { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(user.status, 403);
  assert.equal((await user.json()).code, "session_not_found");
  const grant = await api("/auth/v1/token?grant_type=refresh_token", {
    method: "POST",
    body: JSON.stringify({ refresh_token: refreshed.data.session.refresh_token }),
  });
  assert.equal(grant.status, 400);
});

test("REST answers: one object or 406, errors in PostgREST's shape, a wrong key refused", async () => {
  const c = await signedIn("owner@example.test");
  const none = await c.from("pairing_tickets").select("status").eq("id", "missing").single();
  assert.equal(none.status, 406);
  assert.equal(none.error.code, "PGRST116");
  const badColumn = await c.from("pairing_tickets").select("nope").eq("id", "x");
  assert.equal(badColumn.status, 400);
  assert.deepEqual(Object.keys(badColumn.error).sort(), ["code", "details", "hint", "message"]);
  const injected = await c.from("pairing_tickets").select("status").eq("id", "x' or '1'='1").maybeSingle();
  assert.equal(injected.data, null);

  const key = await fetch(svc.url + "/rest/v1/pairing_tickets", { headers: { apikey: "sb_publishable_wrong" } });
  assert.equal(key.status, 401);
});

test("CORS: the app's origins only, preflight echoing the requested headers", async () => {
  const pre = await fetch(svc.url + "/rest/v1/pairing_tickets", {
    method: "OPTIONS",
    headers: { Origin: "tavelune://app", "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "apikey, x-client-info, prefer" },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers.get("access-control-allow-origin"), "tavelune://app");
  assert.equal(pre.headers.get("access-control-allow-headers"), "apikey, x-client-info, prefer");

  const cases = [
    ["http://127.0.0.1:1421", "http://127.0.0.1:1421"],
    ["http://localhost:1420", "http://localhost:1420"],
    ["https://evil.example", null],
    ["http://127.0.0.1.evil.example", null],
  ];
  for (const [origin, allowed] of cases) {
    const r = await api("/auth/v1/settings", { headers: { Origin: origin } });
    assert.equal(r.headers.get("access-control-allow-origin"), allowed, origin);
    if (allowed) assert.match(r.headers.get("access-control-expose-headers"), /X-Supabase-Api-Version/);
  }
});

test("control switches: failed ticket creation with and without a message, failing reads", async () => {
  const c = await signedIn("owner@example.test");
  await svc.control({ failNextTicket: "quota exceeded" });
  const withMessage = await c.from("pairing_tickets").insert({}).select("id, expires_at").single();
  assert.equal(withMessage.error.message, "quota exceeded");
  await svc.control({ failNextTicket: true });
  const bare = await c.from("pairing_tickets").insert({}).select("id, expires_at").single();
  assert.equal(bare.status, 500);
  assert.equal(bare.error.message, undefined);
  assert.equal((await c.from("pairing_tickets").insert({}).select("id").single()).error, null);

  await svc.control({ failReads: true });
  assert.equal((await c.from("pairing_tickets").select("status").eq("id", "x").maybeSingle()).status, 500);
  await svc.control({ failReads: false });

  const auth = { Authorization: `Bearer ${svc.controlToken}` };
  const r = await fetch(svc.url + "/__control", { method: "POST", headers: { ...auth, "Content-Type": "application/json" }, body: '{"nope":1}' });
  assert.equal(r.status, 400);
  const simple = await fetch(svc.url + "/__control", { method: "POST", headers: auth, body: '{"failReads":true}' });
  assert.equal(simple.status, 415);
});

test("the claim page creates an account and shows outside text as text", async () => {
  const form = (email, password) =>
    fetch(svc.url + "/claim", { method: "POST", body: new URLSearchParams({ email, password }) });
  const made = await form("new@example.test", "secret-1");
  assert.equal(made.status, 201);
  assert.match(await made.text(), /new@example\.test/);
  const again = await form("new@example.test", "secret-1");
  assert.equal(again.status, 422);
  assert.match(await again.text(), /已经有账号/);
  const markup = await form("<img src=x>@a.b", "secret-1");
  const html = await markup.text();
  assert.equal(markup.status, 400);
  assert.ok(!html.includes("<img src=x>") && html.includes("&lt;img src=x&gt;"));
  const c = client();
  assert.equal((await c.auth.signInWithPassword({ email: "new@example.test", password: "secret-1" })).error, null);
});

// fetch will not send a Host of our choosing; a rebinding page's browser does.
function raw(method, path, headers, body = "") {
  return new Promise((ok, fail) => {
    const req = request({ host: "127.0.0.1", port: svc.port, method, path, headers, agent: false }, (res) => {
      let text = "";
      res.setEncoding("utf8").on("data", (d) => (text += d)).on("end", () => ok({ status: res.statusCode, text }));
    });
    req.on("error", fail);
    req.end(body);
  });
}

test("/__control wants this run's token and a loopback Host", async () => {
  const here = `127.0.0.1:${svc.port}`;
  const good = `Bearer ${svc.controlToken}`;
  const cases = [
    ["no token", { Host: here }, 401],
    ["another token", { Host: here, Authorization: `Bearer ${"x".repeat(svc.controlToken.length)}` }, 401],
    ["the token as a query", { Host: here }, 401, `?token=${svc.controlToken}`],
    ["a rebound name", { Host: `attacker.example:${svc.port}`, Authorization: good }, 403],
    ["another port", { Host: "127.0.0.1:1", Authorization: good }, 403],
    ["127.0.0.1", { Host: here, Authorization: good }, 200],
    ["localhost", { Host: `LocalHost:${svc.port}`, Authorization: good }, 200],
  ];
  for (const [name, headers, status, query = ""] of cases) {
    const get = await raw("GET", `/__control${query}`, headers);
    assert.equal(get.status, status, `GET, ${name}: ${get.text}`);
    if (status !== 200) assert.doesNotMatch(get.text, /users|tickets/, name);
  }
  // A refused reset deletes nothing.
  await svc.control({ createUser: { email: "kept@example.test", password: PASSWORD } });
  const reset = await raw("POST", "/__control", { Host: `attacker.example:${svc.port}`, "Content-Type": "application/json" }, '{"reset":true}');
  assert.equal(reset.status, 403);
  assert.ok((await svc.control({})).users.some((u) => u.email === "kept@example.test"));
});

test("the claim form takes posts from its own page only", async () => {
  const post = (email, headers) =>
    raw("POST", "/claim", { Host: `127.0.0.1:${svc.port}`, "Content-Type": "application/x-www-form-urlencoded", ...headers },
      new URLSearchParams({ email, password: "secret-1" }).toString());
  const cases = [
    ["cross-site", { Origin: "https://attacker.example", "Sec-Fetch-Site": "cross-site" }, 403],
    ["opaque origin", { Origin: "null" }, 403],
    ["rebound name", { Origin: `http://attacker.example:${svc.port}`, "Sec-Fetch-Site": "same-origin" }, 403],
    ["the app's other origin", { Origin: "tavelune://app" }, 403],
    ["cross-site, no Origin", { "Sec-Fetch-Site": "cross-site" }, 403],
    ["own page", { Origin: `http://127.0.0.1:${svc.port}`, "Sec-Fetch-Site": "same-origin" }, 201],
    ["own page by name", { Origin: `http://localhost:${svc.port}` }, 201],
  ];
  for (const [i, [name, headers, status]] of cases.entries()) {
    const email = `claim-${i}@example.test`;
    const r = await post(email, headers);
    assert.equal(r.status, status, `${name}: ${r.text}`);
    const made = (await svc.control({})).users.some((u) => u.email === email);
    assert.equal(made, status === 201, name);
  }
});

test("a data folder is made private, files an older run left open included", async () => {
  const dir = mkdtempSync(join(tmpdir(), "account-data-"));
  try {
    const data = join(dir, "data");
    mkdirSync(data, { mode: 0o755 });
    chmodSync(data, 0o755);
    writeFileSync(join(data, "left-open"), "x");
    chmodSync(join(data, "left-open"), 0o666);
    const svcWithData = await startAccountService({ port: 0, dataDir: data });
    try {
      await svcWithData.control({ createUser: { email: "kept@example.test", password: PASSWORD } });
      assert.equal(statSync(data).mode & 0o777, 0o700);
    } finally {
      await svcWithData.close();
    }
    const open = [];
    const walk = (d) => {
      for (const e of readdirSync(d, { withFileTypes: true })) {
        const p = join(d, e.name);
        if ((statSync(p).mode & 0o077) !== 0) open.push(p);
        if (e.isDirectory()) walk(p);
      }
    };
    walk(data);
    assert.deepEqual(open, []);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("an account holds at most 5 live tickets; a new one expires the oldest, not another account's", async () => {
  const desk = await signedIn("capped@example.test");
  const other = await signedIn("neighbour@example.test");
  const { data: otherUser } = await other.auth.getUser();
  const theirs = await newTicket(other);
  const mine = [];
  for (let i = 0; i < 7; i++) mine.push(await newTicket(desk));

  const redeem = (id) => desk.rpc("redeem_pairing_ticket", { ticket_id: id, device_label: "phone" });
  for (const t of mine.slice(0, 2)) assert.equal((await redeem(t.id)).status, 410, "past the cap: expired");
  assert.equal((await redeem(mine[2].id)).error, null, "the oldest within the cap still works");
  assert.equal((await redeem(mine[6].id)).error, null);

  // Naming the other account as owner is refused, and does not expire its tickets either.
  for (let i = 0; i < 6; i++) {
    const r = await desk.from("pairing_tickets").insert({ user_id: otherUser.user.id }).select("id").single();
    assert.equal(r.status, 403);
  }
  const r = await other.rpc("redeem_pairing_ticket", { ticket_id: theirs.id, device_label: "phone" });
  assert.equal(r.error, null);
});

// Rows as earlier inserts left them, written as the owner with the table's triggers off.
const seed = (sql, params) =>
  svc.svc.db.transaction(async (tx) => {
    await tx.exec("set local session_replication_role = replica");
    await tx.query(sql, params);
  });
const ticketCount = async (userId) =>
  Number((await svc.svc.db.query("select count(*) as n from public.pairing_tickets where user_id = $1", [userId])).rows[0].n);

test("an account makes at most 60 tickets an hour: the next is refused with 429, others go on", async () => {
  const busy = await signedIn("busy@example.test");
  const { data: me } = await busy.auth.getUser();
  // 55 made in the last hour, 30 more just over an hour ago (outside the window).
  await seed(
    `insert into public.pairing_tickets (user_id, created_at, expires_at)
       select $1::uuid, now() - make_interval(mins => m), now() - make_interval(mins => m - 5)
         from generate_series(1, 55) m
     union all
       select $1::uuid, now() - interval '61 minutes', now() - interval '56 minutes' from generate_series(1, 30)`,
    [me.user.id],
  );
  for (let i = 0; i < 5; i++) await newTicket(busy);
  const refused = await busy.from("pairing_tickets").insert({}).select("id, expires_at").single();
  assert.equal(refused.status, 429);
  assert.equal(refused.error?.code, "PT429");
  assert.match(refused.error?.message, /at most 60 an hour/);
  assert.equal(await ticketCount(me.user.id), 90, "the refused row is not kept");

  await newTicket(await signedIn("quiet@example.test"));
  // The hour rolls on: once the oldest recent row leaves the window, one more is allowed.
  await svc.svc.db.query(
    `update public.pairing_tickets set created_at = now() - interval '2 hours'
      where id = (select id from public.pairing_tickets where user_id = $1 order by created_at limit 1 offset 30)`,
    [me.user.id],
  );
  await newTicket(busy);
});

test("an insert leaves a 20 000-row backlog to the sweep, which deletes it in batches, oldest first", async () => {
  const owner = await signedIn("backlog@example.test");
  const { data: me } = await owner.auth.getUser();
  await seed(
    `insert into public.pairing_tickets (user_id, created_at, expires_at)
       select $1::uuid, now() - interval '3 days' + make_interval(secs => s), now() - interval '3 days' + make_interval(secs => s + 300)
         from generate_series(1, 20000) s`,
    [me.user.id],
  );
  const c = await signedIn("old@example.test");
  const recent = await newTicket(c);
  await svc.control({ expireTicket: { ticket: recent.id, inMs: -23 * 3600_000 } });
  const old = async () =>
    Number((await svc.svc.db.query("select count(*) as n from public.pairing_tickets where expires_at < now() - interval '1 day'")).rows[0].n);

  await newTicket(await signedIn("someone-else@example.test"));
  assert.equal(await old(), 20000, "an insert deletes nobody's backlog");

  const oldest = (await svc.svc.db.query("select min(expires_at) as t from public.pairing_tickets where user_id = $1", [me.user.id])).rows[0].t;
  assert.equal((await svc.control({ sweep: 7000 })).swept, 7000);
  const after = (await svc.svc.db.query("select min(expires_at) as t from public.pairing_tickets where user_id = $1", [me.user.id])).rows[0].t;
  assert.equal(after - oldest, 7000 * 1000, "the oldest 7 000 went first");
  const batches = [];
  for (let n; (n = (await svc.svc.db.query("select public.pairing_tickets_sweep(5000) as n")).rows[0].n) > 0; ) batches.push(n);
  assert.deepEqual(batches, [5000, 5000, 3000]);
  assert.equal(await old(), 0);
  const ids = (await svc.svc.db.query("select id from public.pairing_tickets")).rows.map((r) => r.id);
  assert.ok(ids.includes(recent.id), "expired within the day: kept");
});

test("the sweep is not for the API roles", async () => {
  const c = await signedIn("sweeper@example.test");
  const r = await c.rpc("pairing_tickets_sweep", { batch_size: 10 });
  assert.notEqual(r.error, null);
  assert.ok([401, 403, 404].includes(r.status), `status ${r.status}`);
});
