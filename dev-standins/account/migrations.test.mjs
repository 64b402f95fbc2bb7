// The migrations' rules for pairing tickets, one table of cases run against both databases: the
// local service's PGlite, and a throwaway PostgreSQL 15 set up as the hosted platform is (the
// migrations applied by the non-superuser `postgres`, requests as the REST layer makes them).
// Then what only the real server shows: pg_cron, and parallel inserts at each isolation level.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { inRole, openDatabase } from "./db.mjs";
import { applyMigrationsAsOwner, openHostedPostgres, preparePlatform } from "./hosted-pg.mjs";

async function openPglite() {
  const db = await openDatabase();
  const run = (sql, params) => db.query(sql, params);
  return { admin: run, owner: run, inRole: (caller, fn) => inRole(db, caller, fn), close: () => db.close() };
}

const rows = async (p) => (await p).rows;
const one = async (p) => (await p).rows[0];

// A new account; the number keeps cases from sharing accounts.
let accounts = 0;
async function user(b, email) {
  const unique = `${++accounts}-${email}`;
  return (await one(b.admin("insert into auth.users (email, encrypted_password) values ($1, 'x') returning id", [unique]))).id;
}

// Rows as earlier inserts left them, written with the table's triggers off.
async function seed(b, sql, params) {
  await b.admin("begin");
  try {
    await b.admin("set local session_replication_role = replica");
    await b.admin(sql, params);
    await b.admin("commit");
  } catch (err) {
    await b.admin("rollback");
    throw err;
  }
}

const caller = (role, sub, isolation) => ({ role, claims: sub ? { role, sub } : { role }, isolation });
const as = (b, sub, sql, params, isolation) =>
  b.inRole(caller("authenticated", sub, isolation), async (tx) => (await tx.query(sql, params)).rows);
const asRole = (b, role, sql, params) => b.inRole(caller(role), async (tx) => (await tx.query(sql, params)).rows);

const NEW_TICKET = "insert into public.pairing_tickets default values returning id, expires_at, user_id";
const newTicket = async (b, sub) => (await as(b, sub, NEW_TICKET))[0];
const redeem = (b, sub, id, label = null) =>
  as(b, sub, "select public.redeem_pairing_ticket($1, $2) as r", [id, label]).then((r) => r[0].r);

async function fails(promise, code, what) {
  await assert.rejects(promise, (err) => {
    assert.equal(err.code, code, `${what}: ${err.message}`);
    return true;
  }, what);
}

const ticketCount = async (b, uid) =>
  Number((await one(b.admin("select count(*) as n from public.pairing_tickets where user_id = $1", [uid]))).n);

// Each case gets the backend and fresh accounts of its own.
const CASES = [
  ["a ticket's id, lifetime and owner come from the database, never from the caller", async (b) => {
    const me = await user(b, "owner@example.test");
    const other = await user(b, "other@example.test");
    const t = await newTicket(b, me);
    assert.match(t.id, /^[A-Za-z0-9_-]{24}$/);
    assert.equal(t.user_id, me);
    const life = new Date(t.expires_at) - Date.now();
    assert.ok(life > 4.5 * 60_000 && life <= 5 * 60_000, `lifetime ${life} ms`);
    const chosen = [
      ["id", "chosen-by-the-client"],
      ["expires_at", "2099-01-01T00:00:00Z"],
      ["status", "redeemed"],
      ["device_label", "x"],
      ["user_id", other],
    ];
    for (const [column, value] of chosen) {
      await fails(as(b, me, `insert into public.pairing_tickets (${column}) values ($1)`, [value]), "42501", column);
    }
    assert.equal(await ticketCount(b, other), 0);
  }],

  ["another account can neither see, change, delete, insert for nor redeem a ticket", async (b) => {
    const owner = await user(b, "owner@example.test");
    const other = await user(b, "other@example.test");
    const t = await newTicket(b, owner);
    assert.deepEqual(await as(b, other, "select id from public.pairing_tickets"), []);
    await fails(as(b, other, "update public.pairing_tickets set status = 'redeemed' where id = $1", [t.id]), "42501", "update");
    await fails(as(b, other, "delete from public.pairing_tickets where id = $1", [t.id]), "42501", "delete");
    await fails(as(b, other, "insert into public.pairing_tickets (user_id) values ($1)", [owner]), "42501", "insert");
    await fails(redeem(b, other, t.id, "thief"), "PT404", "redeem");
    const row = await as(b, owner, "select status, device_label from public.pairing_tickets where id = $1", [t.id]);
    assert.deepEqual(row, [{ status: "pending", device_label: null }]);
  }],

  ["a ticket is redeemed once, never after it expired, with its label trimmed", async (b) => {
    const me = await user(b, "owner@example.test");
    const t = await newTicket(b, me);
    assert.deepEqual(await redeem(b, me, t.id, "  Pixel <8>  "), { id: t.id, status: "redeemed", device_label: "Pixel <8>" });
    await fails(redeem(b, me, t.id, "Pixel"), "PT409", "again");
    const late = await newTicket(b, me);
    await b.admin("update public.pairing_tickets set expires_at = now() - interval '1 second' where id = $1", [late.id]);
    await fails(redeem(b, me, late.id), "PT410", "expired");
    await fails(redeem(b, me, "no-such-ticket"), "PT404", "missing");
  }],

  ["an account holds at most 5 live tickets: a new one expires the oldest", async (b) => {
    const me = await user(b, "owner@example.test");
    const mine = [];
    for (let i = 0; i < 7; i++) mine.push(await newTicket(b, me));
    for (const t of mine.slice(0, 2)) await fails(redeem(b, me, t.id), "PT410", "past the cap");
    assert.equal((await redeem(b, me, mine[2].id)).status, "redeemed");
  }],

  ["an account makes at most 60 tickets an hour: the next gets PT429, others go on", async (b) => {
    const me = await user(b, "busy@example.test");
    // 55 made in the last hour, 30 more just over an hour ago (outside the window).
    await seed(b,
      `insert into public.pairing_tickets (user_id, created_at, expires_at)
         select $1::uuid, now() - make_interval(mins => m), now() - make_interval(mins => m - 5)
           from generate_series(1, 55) m
       union all
         select $1::uuid, now() - interval '61 minutes', now() - interval '56 minutes' from generate_series(1, 30)`,
      [me]);
    for (let i = 0; i < 5; i++) await newTicket(b, me);
    await fails(newTicket(b, me), "PT429", "61st");
    assert.equal(await ticketCount(b, me), 90, "the refused row is not kept");
    await newTicket(b, await user(b, "quiet@example.test"));
    // The hour rolls on: once the oldest recent row leaves the window, one more is allowed.
    await b.admin(
      `update public.pairing_tickets set created_at = now() - interval '2 hours'
        where id = (select id from public.pairing_tickets where user_id = $1 order by created_at limit 1 offset 30)`,
      [me]);
    await newTicket(b, me);
  }],

  ["an insert leaves old rows to the sweep, which deletes them in batches, oldest first", async (b) => {
    const me = await user(b, "backlog@example.test");
    await seed(b,
      `insert into public.pairing_tickets (user_id, created_at, expires_at)
         select $1::uuid, now() - interval '3 days' + make_interval(secs => s), now() - interval '3 days' + make_interval(secs => s + 300)
           from generate_series(1, 12000) s`,
      [me]);
    const recent = await newTicket(b, me);
    await b.admin("update public.pairing_tickets set expires_at = now() - interval '23 hours' where id = $1", [recent.id]);
    await newTicket(b, await user(b, "someone-else@example.test"));
    assert.equal(await ticketCount(b, me), 12001, "an insert deletes nobody's backlog");

    const oldest = async () => (await one(b.admin("select min(expires_at) as t from public.pairing_tickets where user_id = $1", [me]))).t;
    const before = await oldest();
    const sweep = async (n) => (await one(b.owner("select public.pairing_tickets_sweep($1) as n", [n]))).n;
    assert.equal(await sweep(4000), 4000);
    assert.equal((await oldest()) - before, 4000 * 1000, "the oldest 4 000 went first");
    const batches = [];
    for (let n; (n = await sweep(5000)) > 0; ) batches.push(n);
    assert.deepEqual(batches, [5000, 3000]);
    assert.deepEqual(await rows(b.admin("select id from public.pairing_tickets where user_id = $1", [me])), [{ id: recent.id }],
      "expired within the day: kept");
  }],

  ["the sweep is for service_role and postgres; anon is refused everything", async (b) => {
    const me = await user(b, "sweeper@example.test");
    const t = await newTicket(b, me);
    const sweep = "select public.pairing_tickets_sweep(10) as n";
    await fails(as(b, me, sweep), "42501", "authenticated sweeps");
    assert.equal(Number((await asRole(b, "service_role", sweep))[0].n), 0);
    assert.equal(Number((await one(b.owner(sweep))).n), 0);
    const refused = [
      ["sweep", sweep],
      ["select", "select id from public.pairing_tickets"],
      ["insert", NEW_TICKET],
      ["redeem", `select public.redeem_pairing_ticket('${t.id}')`],
    ];
    for (const [what, sql] of refused) await fails(asRole(b, "anon", sql), "42501", `anon ${what}`);
  }],
];

const tally = (outcomes) => Object.fromEntries([...new Set(outcomes)].sort().map((o) => [o, outcomes.filter((x) => x === o).length]));

// What only the real server can show.
const SERVER_CASES = [
  ["pg_cron: the migration scheduled the sweep every minute as postgres", async (b) => {
    const jobs = await rows(b.admin("select schedule, command, username, database from cron.job where jobname = 'pairing-tickets-sweep'"));
    assert.deepEqual(jobs, [{ schedule: "* * * * *", command: "select public.pairing_tickets_sweep(50000)", username: "postgres", database: "postgres" }]);
    assert.deepEqual(b.notices.filter((n) => n.severity === "WARNING"), []);
    // What the job runs, as the job's user.
    assert.equal(typeof (await one(b.owner(jobs[0].command))).pairing_tickets_sweep, "number");
  }],

  ["without pg_cron (another database, a non-superuser) the migrations apply and warn how to run the sweep", async (b) => {
    await preparePlatform(b.cluster, "elsewhere");
    const warnings = (await applyMigrationsAsOwner(b.cluster, "elsewhere")).filter((n) => n.severity === "WARNING");
    assert.equal(warnings.length, 1, JSON.stringify(warnings));
    assert.match(warnings[0].message, /^pairing tickets sweep not scheduled: permission denied to create extension "pg_cron"/);
    assert.match(warnings[0].hint, /run "select public\.pairing_tickets_sweep\(50000\)" every minute as postgres or service_role/);
    const c = await b.cluster.connect("postgres", "elsewhere");
    try {
      assert.deepEqual((await c.query("select public.pairing_tickets_sweep(10) as n, to_regnamespace('cron') as cron")).rows, [{ n: 0, cron: null }]);
    } finally {
      await c.end();
    }
  }],

  ["20 parallel inserts stop at 60 an hour at every isolation level", async (b) => {
    for (const isolation of ["read committed", "repeatable read", "serializable"]) {
      const me = await user(b, `${isolation.replace(" ", "-")}@example.test`);
      // 55 in the last hour, all redeemed: nothing live for the inserts to expire (and collide on).
      await seed(b,
        `insert into public.pairing_tickets (user_id, created_at, expires_at, status, redeemed_at)
           select $1::uuid, now() - make_interval(mins => m), now() - make_interval(mins => m - 5), 'redeemed', now() - make_interval(mins => m - 1)
             from generate_series(1, 55) m`,
        [me]);
      const attempt = () => as(b, me, NEW_TICKET, [], isolation).then(() => "made", (err) => err.code);
      const first = await Promise.all(Array.from({ length: 20 }, attempt));
      // A client retries a serialization failure (40001); the retry counts with a new snapshot.
      let outcomes = first;
      for (let round = 0; outcomes.includes("40001") && round < 20; round++) {
        outcomes = await Promise.all(outcomes.map((o) => (o === "40001" ? attempt() : o)));
      }
      assert.deepEqual(tally(outcomes), { PT429: 15, made: 5 }, `${isolation}, first try ${JSON.stringify(tally(first))}`);
      if (isolation === "read committed") assert.deepEqual(tally(first), { PT429: 15, made: 5 });
      assert.equal(await ticketCount(b, me), 60, isolation);
    }
  }],
];

const BACKENDS = [
  ["PGlite", openPglite, []],
  ["PostgreSQL 15", openHostedPostgres, SERVER_CASES],
];

for (const [name, open, own] of BACKENDS) {
  describe(name, () => {
    let b;
    before(async () => {
      b = await open();
    });
    after(async () => {
      await b?.close();
    });
    for (const [title, run] of [...CASES, ...own]) test(title, () => run(b));
  });
}
