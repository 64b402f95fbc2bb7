// The local account service (make run, the demo, the GUI tests) as the desktop user runs it,
// attacked by another local user.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const PORT = 54321;
const HERE = `127.0.0.1:${PORT}`;

// The attacker's HTTP client: METHOD PATH HEADERS-JSON [BODY] → {"status", "body"} on stdout.
const CLIENT = `
import { request } from "node:http";
const [method, path, headers, body = ""] = process.argv.slice(2);
const req = request({ host: "127.0.0.1", port: ${PORT}, method, path, headers: JSON.parse(headers), agent: false }, (res) => {
  let text = "";
  res.setEncoding("utf8").on("data", (d) => (text += d)).on("end", () => console.log(JSON.stringify({ status: res.statusCode, body: text })));
});
req.on("error", (e) => console.log(JSON.stringify({ status: 0, body: e.message })));
req.end(body);
`;

// The attacker's ticket flood: signs up (the API is open, as on the hosted platform), then makes
// COUNT tickets as fast as answers come → {"statuses": [...], "last": body} on stdout.
const FLOOD = `
const [count, key] = process.argv.slice(2);
const base = "http://127.0.0.1:${PORT}";
const headers = { apikey: key, "Content-Type": "application/json" };
const email = "flood-" + process.pid + "@example.test";
const up = await (await fetch(base + "/auth/v1/signup", { method: "POST", headers, body: JSON.stringify({ email, password: "flood-pass" }) })).json();
const statuses = [];
let last = "";
for (let i = 0; i < Number(count); i++) {
  const r = await fetch(base + "/rest/v1/pairing_tickets", {
    method: "POST",
    headers: { ...headers, Authorization: "Bearer " + up.access_token, Prefer: "return=representation" },
    body: "{}",
  });
  statuses.push(r.status);
  last = await r.text();
}
console.log(JSON.stringify({ statuses, last }));
`;

// The victim's service, from the command line as the scripts start it. Returns what it printed
// and a way to make requests as the other user.
async function victimService(ctx, args = []) {
  const home = ctx.newHome();
  const svc = ctx.spawn(process.execPath, [join(ctx.root, "dev-standins/account/account-service.mjs"), "--port", String(PORT), ...args], {
    env: { ...process.env, HOME: home },
  });
  // Stopped the way its scripts stop it, given time to close its database and remove its files.
  let tokenFile = null;
  ctx.onCleanup(async () => {
    if (svc.exitCode !== null || svc.signalCode !== null) return;
    const gone = new Promise((r) => svc.once("exit", r));
    svc.kill("SIGTERM");
    await Promise.race([gone, new Promise((r) => setTimeout(r, 20_000))]);
    if (tokenFile) assert.ok(!existsSync(tokenFile), "the token file is removed when the service stops");
  });
  [, tokenFile] = await ctx.waitForLine(svc, /control token in (\S+)\n/, 90_000);
  const bin = ctx.tmpdir();
  writeFileSync(join(bin, "client.mjs"), CLIENT);
  const asOther = async (method, path, headers = {}, body) => {
    const r = await ctx.asOther(ctx.node, [join(bin, "client.mjs"), method, path, JSON.stringify({ Host: HERE, ...headers }), ...(body === undefined ? [] : [body])]);
    assert.equal(r.code, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  const token = readFileSync(tokenFile, "utf8").trim();
  // The desktop user's own call, to show the legitimate path still works.
  const asVictim = async (changes) => {
    const r = await fetch(`http://${HERE}/__control`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(changes),
    });
    assert.equal(r.status, 200, await r.clone().text());
    return r.json();
  };
  const flood = async (count) => {
    writeFileSync(join(bin, "flood.mjs"), FLOOD);
    const r = await ctx.asOther(ctx.node, [join(bin, "flood.mjs"), String(count), DEV_KEY]);
    assert.equal(r.code, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  return { tokenFile, token, asOther, asVictim, flood, home };
}

const json = { "Content-Type": "application/json" };
const DEV_KEY = "sb_publishable_TaveluneLocalDevelopmentKey0001";

export default [
  {
    finding: "account service: any local user could list, redeem and reset through /__control",
    fix: "/__control wants this run's control token",
    async attack(ctx) {
      const s = await victimService(ctx);
      await s.asVictim({ createUser: { email: "victim@example.test", password: "victim-pass" } });
      const tries = [
        ["GET", {}],
        ["GET", { Authorization: "Bearer " }],
        ["GET", { Authorization: `Bearer ${"A".repeat(s.token.length)}` }],
        ["POST", { ...json }, '{"reset":true}'],
        ["POST", { ...json }, '{"createUser":{"email":"mallory@example.test","password":"mallory"}}'],
      ];
      for (const [method, headers, body] of tries) {
        const r = await s.asOther(method, "/__control", headers, body);
        assert.equal(r.status, 401, `${method} ${JSON.stringify(headers)}: ${r.body}`);
        assert.doesNotMatch(r.body, /victim@example/);
      }
      const after = await s.asVictim({});
      assert.deepEqual(after.users.map((u) => u.email), ["victim@example.test"], "nothing reset, nothing created");
    },
  },
  {
    finding: "account service: /__control answered any Host (reachable by DNS rebinding)",
    fix: "only Host 127.0.0.1 or localhost on its port is answered",
    async attack(ctx) {
      const s = await victimService(ctx);
      for (const host of [`rebind.attacker.example:${PORT}`, `127.0.0.1.nip.example:${PORT}`, "127.0.0.1", `[::1]:${PORT}`]) {
        // Even a request carrying the token (a page never has it) is refused for its Host.
        for (const auth of [{}, { Authorization: `Bearer ${s.token}` }]) {
          const r = await s.asOther("POST", "/__control", { ...json, ...auth, Host: host }, '{"reset":true}');
          assert.equal(r.status, 403, `${host}: ${r.body}`);
          assert.match(r.body, /Host must be 127\.0\.0\.1:54321 or localhost:54321/);
        }
      }
      await s.asVictim({ createUser: { email: "still@example.test", password: "still-pass" } });
    },
  },
  {
    finding: "account service: the control token must not be readable by another user",
    fix: "the token file is 0600 in a fresh 0700 folder",
    async attack(ctx) {
      const s = await victimService(ctx);
      const read = await ctx.asOther("cat", [s.tokenFile]);
      assert.notEqual(read.code, 0);
      assert.match(read.stderr, /Permission denied/);
      assert.ok(!read.stdout.includes(s.token));
      const list = await ctx.asOther("ls", [join(s.tokenFile, "..")]);
      assert.match(list.stderr, /Permission denied/);
      assert.equal(statSync(s.tokenFile).mode & 0o777, 0o600);
      assert.equal(statSync(join(s.tokenFile, "..")).mode & 0o777, 0o700);
    },
  },
  {
    finding: "account service: a cross-site form POST to /claim created an account",
    fix: "/claim takes a form only from its own page (Origin)",
    async attack(ctx) {
      const s = await victimService(ctx);
      const form = { "Content-Type": "application/x-www-form-urlencoded" };
      const post = (email, headers) => s.asOther("POST", "/claim", { ...form, ...headers }, new URLSearchParams({ email, password: "pass-123" }).toString());
      const evil = await post("planted@example.test", { Origin: "https://attacker.example", "Sec-Fetch-Site": "cross-site" });
      assert.equal(evil.status, 403, evil.body);
      const own = await post("own@example.test", { Origin: `http://${HERE}`, "Sec-Fetch-Site": "same-origin" });
      assert.equal(own.status, 201, own.body);
      const users = (await s.asVictim({})).users.map((u) => u.email);
      assert.deepEqual(users, ["own@example.test"]);
    },
  },
  {
    finding: "account service: --data kept the accounts and the signing secret in 0666 files",
    fix: "the data folder is 0700 and its files owner-only (umask 077, template modes stripped)",
    async attack(ctx) {
      // A readable parent, so only the service's own care protects the folder.
      const data = join(ctx.tmpdir(), "accounts");
      const s = await victimService(ctx, ["--data", data]);
      await s.asVictim({ createUser: { email: "victim@example.test", password: "victim-pass" } });
      for (const [cmd, args] of [["ls", [data]], ["cat", [join(data, "PG_VERSION")]], ["find", [data, "-type", "f"]]]) {
        const r = await ctx.asOther(cmd, args);
        assert.match(r.stderr, /Permission denied/, `${cmd}: ${r.stdout}`);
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
      assert.deepEqual(open, [], "nothing group- or world-accessible while it runs");
      assert.equal(statSync(data).mode & 0o777, 0o700);
    },
  },
  {
    finding: "account service: an account could make ticket rows without end, and the next insert of anyone deleted them all inside its request",
    fix: "at most 60 tickets an account an hour (429 PT429); old rows are swept in batches off the request path",
    timeoutMs: 240_000,
    async attack(ctx) {
      const s = await victimService(ctx);
      const { statuses, last } = await s.flood(75);
      assert.deepEqual(statuses.slice(0, 60), Array(60).fill(201), "a working account's tickets are made");
      assert.deepEqual(statuses.slice(60), Array(15).fill(429), `past the cap: ${last}`);
      assert.equal(JSON.parse(last).code, "PT429");
      const rows = (await s.asVictim({})).tickets.filter((t) => t.email.startsWith("flood-"));
      assert.equal(rows.length, 60, "refused inserts leave no row");
      // The flood costs the victim's own account nothing: its next ticket is made.
      const base = `http://${HERE}`;
      const headers = { apikey: DEV_KEY, "Content-Type": "application/json" };
      const up = await (await fetch(`${base}/auth/v1/signup`, { method: "POST", headers, body: JSON.stringify({ email: "victim@example.test", password: "victim-pass" }) })).json();
      const mine = await fetch(`${base}/rest/v1/pairing_tickets`, { method: "POST", headers: { ...headers, Authorization: `Bearer ${up.access_token}` }, body: "{}" });
      assert.equal(mine.status, 201, await mine.text());
      // Clean-up is the sweep's, in batches, never an insert's.
      assert.equal((await s.asVictim({ sweep: 100 })).swept, 0, "nothing is a day past expiry yet");
    },
  },
];
