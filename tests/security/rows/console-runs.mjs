// The console's sign-in across its runs and its record: a token caught while the console was
// down, a connection whose owner the console cannot see, a navigation redirected onto the
// hand-over, and a process of another user that carries the console's marker. The console is
// the real-console path (the shipped preload, the fake console package of tests/manager/js).
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { join } from "node:path";

import { get, squat, until, victim } from "./console-listen.mjs";
import { MESH_IP, daemon, meshAddressUp } from "./listener-ownership.mjs";

const require = createRequire(import.meta.url);
const PORT = 3001;
const LOOPBACKS = ["127.0.0.1", "::1"];

// What the other user runs: one GET with the headers given as JSON, printing the status (0 when
// nothing answered).
const FETCH = String.raw`
const http = require('node:http');
const [host, port, target, headers] = process.argv.slice(1);
const req = http.get({ host, port: Number(port), path: target, headers: JSON.parse(headers || '{}'), timeout: 5000 }, (res) => {
  res.resume();
  res.on('end', () => console.log(res.statusCode));
});
req.on('timeout', () => req.destroy());
req.on('error', () => console.log(0));
`;

async function otherGets(ctx, host, target, headers = {}) {
  const r = await ctx.asOther(ctx.node, ["-e", FETCH, host, String(PORT), target, JSON.stringify(headers)]);
  assert.equal(r.code, 0, r.stderr);
  return Number(r.stdout.trim());
}

// The desktop user's own request, with the headers its browser sends.
function victimGets(host, target, headers = {}) {
  return new Promise((resolve) => {
    const req = http.get({ host, port: PORT, path: target, headers, timeout: 5000, agent: false }, (res) => {
      let body = "";
      res.setEncoding("utf8").on("data", (c) => (body += c)).on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("timeout", () => req.destroy());
    req.on("error", () => resolve({ status: 0 }));
  });
}

const ticketDir = (home) => join(home, ".tavelune/console-tickets");
const tokenIn = (body) => /localStorage\.setItem\('auth-token', "([^"]+)"\)/.exec(body)?.[1];

export default [
  {
    finding: "console token: a page reconnecting while the console was down sent its token to another user on the port, and the next run of the console accepted it",
    fix: "the console signs with a fresh secret every run: a token of an earlier run opens nothing, and the browser signs in again through a ticket address",
    async attack(ctx) {
      const me = victim(ctx);
      assert.equal((await me.run(["start"])).code, 0);
      const signedIn = await victimGets("127.0.0.1", `/api/auth/auto?ticket=${(await me.run(["config"])).answer.cloudcli.autoLoginToken}`);
      const token = tokenIn(signedIn.body);
      assert.ok(token, signedIn.body);
      const bearer = { Authorization: `Bearer ${token}` };
      assert.equal((await victimGets("127.0.0.1", "/api/auth/user", bearer)).status, 200, "the token works while its run lasts");
      assert.equal((await me.run(["stop"])).answer.stopped, true);

      // The other user takes the port on both loopbacks; the open console tab reconnects.
      const squatters = LOOPBACKS.map((host) => squat(ctx, host, PORT));
      for (const s of squatters) assert.deepEqual(await s.ready, { event: "listening" });
      for (const host of LOOPBACKS) await victimGets(host, `/ws?token=${token}`);
      const caught = squatters.map((s) => s.requests().map((r) => new URL(r.url, "http://x").searchParams.get("token")));
      assert.deepEqual(caught, [[token], [token]], "the squatters caught the token on both loopbacks");
      for (const s of squatters) {
        s.child.kill("SIGKILL");
        await new Promise((resolve) => (s.child.exitCode !== null || s.child.signalCode !== null ? resolve() : s.child.once("exit", resolve)));
      }

      // The console starts again: the caught token is dead on every address.
      const again = await me.run(["start"]);
      assert.equal(again.code, 0, again.output);
      for (const host of LOOPBACKS) assert.equal(await otherGets(ctx, host, "/api/auth/user", bearer), 403, host);
      assert.equal((await victimGets("127.0.0.1", "/api/auth/user", bearer)).status, 403, "the user's own old tab is signed out too");
      // A ticket address signs the browser in again.
      const fresh = await victimGets("::1", `/api/auth/auto?ticket=${(await me.run(["config"])).answer.cloudcli.autoLoginToken}`);
      assert.equal((await victimGets("::1", "/api/auth/user", { Authorization: `Bearer ${tokenIn(fresh.body)}` })).status, 200);
      assert.ok(!readFileSync(join(me.home, ".tavelune/cloudcli.json"), "utf8").includes("jwtSecret"), "no secret is kept for the next run");
    },
  },
  {
    finding: "console ticket: with the socket table unreadable to the console (too large, or /proc showing processes only), another user's connection counted as the phone and its replayed ticket signed in",
    fix: "the console asks the kernel for the one connection (sock_diag, tavelune-sockets); a local connection whose owner it cannot tell is refused",
    async attack(ctx) {
      const me = victim(ctx);
      await daemon(ctx, me.home);
      meshAddressUp(ctx);
      assert.equal((await me.run(["start"])).code, 0);
      const pid = JSON.parse(readFileSync(join(me.home, ".tavelune/cloudcli.pid"), "utf8")).pid;
      const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
      const env = Object.fromEntries(readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").filter(Boolean)
        .map((kv) => [kv.slice(0, kv.indexOf("=")), kv.slice(kv.indexOf("=") + 1)]));
      assert.equal((await me.run(["stop"])).answer.stopped, true);

      // The same console again, where /proc/net/tcp cannot be read: as far as a reader of the
      // whole table can tell, nobody is connected (as when another user grows it past any limit).
      const console_ = ctx.spawn("unshare", ["-m", "--propagation", "private", "sh", "-c",
        'mount -t proc -o subset=pid proc /proc && ! test -e /proc/net/tcp && exec "$@"', "sh", ...argv], { env, cwd: me.home });
      for (const host of LOOPBACKS) {
        await until(`the console on ${host}`, () => console_.exitCode === null, 1000);
        for (let tries = 0; (await get(host, PORT, "/health")).status !== 200; tries++) {
          assert.ok(tries < 300 && console_.exitCode === null, `the console did not answer on ${host}`);
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
      }

      // A ticket address seen on a command line, replayed by the other user on every address.
      const tickets = require(join(ctx.root, "resources/app-tools/lib/console-tickets.js"));
      const ticket = tickets.mint(ticketDir(me.home));
      for (const host of LOOPBACKS) {
        assert.equal(await otherGets(ctx, host, `/api/auth/auto?ticket=${ticket}`), 403, `another user's replay over ${host}`);
      }
      await ctx.waitForLine(console_, new RegExp(`listening on ${MESH_IP.replaceAll(".", "\\.")}:${PORT}`), 30_000);
      assert.equal(await otherGets(ctx, MESH_IP, `/api/auth/auto?ticket=${ticket}`), 403, "another user's replay over the mesh address");
      assert.equal((await victimGets(MESH_IP, `/api/auth/auto?ticket=${ticket}`)).status, 200, "unspent, and the console's own user still signs in");
    },
  },
  {
    finding: "console hand-over: a navigation the browser starts itself, redirected by another local site to /api/auth/auto, spent the app's pending hand-over",
    fix: "the hand-over is bound to a random value in the address the app opens; a request without it spends nothing",
    async attack(ctx) {
      const tool = join(ctx.root, "build/tests/shell/open_url_tool");
      assert.ok(existsSync(tool), `${tool} is missing: build it first (cmake --build build --target open_url_tool)`);
      const me = victim(ctx);
      assert.equal((await me.run(["start"])).code, 0);
      // The desktop's browser only records the address it was given (its own request comes later).
      const bin = ctx.tmpdir();
      const browser = join(bin, "browser");
      writeFileSync(browser, '#!/bin/sh\nprintf "%s\\n" "$1" > "$HOME/browser-argv"\n', { mode: 0o755 });
      const apps = join(me.home, ".local/share/applications");
      mkdirSync(apps, { recursive: true });
      writeFileSync(join(apps, "rec.desktop"), `[Desktop Entry]\nType=Application\nName=Rec\nExec=${browser} %u\nMimeType=x-scheme-handler/http;\n`);
      mkdirSync(join(me.home, ".config"), { recursive: true });
      writeFileSync(join(me.home, ".config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=rec.desktop\n");
      const env = { HOME: me.home, PATH: "/usr/bin:/bin", XDG_DATA_HOME: join(me.home, ".local/share"), XDG_CONFIG_HOME: join(me.home, ".config"),
        XDG_DATA_DIRS: "/usr/share", XDG_CONFIG_DIRS: ctx.tmpdir(), DBUS_SESSION_BUS_ADDRESS: "disabled:" };

      const ticket = (await me.run(["config"])).answer.cloudcli.autoLoginToken;
      const opener = ctx.spawn(tool, [], { env, stdio: ["pipe", "pipe", "pipe"] });
      opener.stdin.end(`http://localhost:${PORT}/api/auth/auto?ticket=${ticket}\n`);
      assert.equal((await ctx.waitForLine(opener, /^(opened|failed: .*)$/m))[1], "opened");
      const opened = await until("the browser's address", () => existsSync(join(me.home, "browser-argv")) && readFileSync(join(me.home, "browser-argv"), "utf8").trim());
      const handed = () => readdirSync(ticketDir(me.home)).filter((n) => n.startsWith("desktop-"));
      assert.equal(handed().length, 1, "the ticket was handed over");

      // Before the browser gets there, the user types another local site's address: it answers
      // 302 to the bare sign-in address, and the browser follows as a navigation of its own.
      const redirect = String.raw`
        require('node:http').createServer((req, res) => { res.writeHead(302, { Location: 'http://localhost:${PORT}/api/auth/auto' }); res.end(); })
          .listen(8080, '127.0.0.1', () => console.log('listening'));`;
      const site = ctx.spawnAsOther(ctx.node, ["-e", redirect]);
      await ctx.waitForLine(site, /listening/);
      const hop = await new Promise((resolve) => http.get({ host: "127.0.0.1", port: 8080, path: "/" }, (res) => { res.resume(); resolve(res.headers.location); }));
      const target = new URL(hop);
      for (const host of LOOPBACKS) {
        const followed = await victimGets(host, target.pathname + target.search, { Host: `localhost:${PORT}`, "Sec-Fetch-Site": "none" });
        assert.equal(followed.status, 401, `the redirected navigation over ${host} signed in`);
      }
      assert.equal(handed().length, 1, "the redirect spent nothing");

      // The address the app opened signs the browser in, once.
      const own = new URL(opened);
      assert.match(own.search, /^\?handover=[\w-]{43}$/, opened);
      assert.equal(own.searchParams.get("ticket"), null, "no ticket on the browser's command line");
      const value = own.searchParams.get("handover");
      assert.equal(handed()[0], `desktop-${createHash("sha256").update(value).digest("hex")}`);
      const signIn = (host) => victimGets(host, own.pathname + own.search, { Host: `localhost:${PORT}`, "Sec-Fetch-Site": "none" });
      assert.equal((await signIn("::1")).status, 200);
      assert.equal((await signIn("127.0.0.1")).status, 401, "spent");
    },
  },
  {
    finding: "console record: a process of another user whose command line carries the console's marker counted as the console (running, and stop signalled it)",
    fix: "only a process of the desktop user counts as its console",
    async attack(ctx) {
      const me = victim(ctx);
      const decoy = ctx.spawnAsOther(ctx.node, ["-e", "setInterval(() => {}, 1000)", "--", "--tavelune-console"]);
      await until("the decoy's command line", () => {
        try {
          return readFileSync(`/proc/${decoy.pid}/cmdline`, "utf8").split("\0").includes("--tavelune-console");
        } catch {
          return false;
        }
      });
      // The console's recorded pid, recycled by the other user's process.
      const dir = join(me.home, ".tavelune");
      mkdirSync(dir, { recursive: true, mode: 0o700 });
      writeFileSync(join(dir, "cloudcli.pid"), JSON.stringify({ pid: decoy.pid, port: PORT, console: "cloudcli" }));
      const status = await me.run(["status"]);
      assert.equal(status.answer.running, false, status.output);
      const stopped = await me.run(["stop"]);
      assert.deepEqual([stopped.code, stopped.answer.ok, stopped.answer.stopped], [0, true, false], stopped.output);
      assert.equal(decoy.exitCode, null, "the other user's process was signalled");
      assert.equal(decoy.signalCode, null, "the other user's process was signalled");
    },
  },
];
