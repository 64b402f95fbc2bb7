// Attacks on the rule "a listener we talk to or hand out is held by the process we mean": the
// console's mesh address, a console port answered by someone else while the console is stopped,
// and a v6-only socket beside the daemon. The desktop user's daemon is a small server of root's
// (the table runs as root) reporting a mesh address that lives on this namespace's loopback.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";

import { get, squat, tables, until, victim } from "./console-listen.mjs";

const PORT = 3001;
const DAEMON_PORT = 19527;
export const MESH_IP = "10.77.0.5";
const TOKEN = "d".repeat(64);

// The desktop user's daemon: reports a network with MESH_IP, or (failing) answers 503.
export async function daemon(ctx, home) {
  mkdirSync(join(home, ".tavelune"), { recursive: true, mode: 0o700 });
  writeFileSync(join(home, ".tavelune/api-token"), `${TOKEN}\n`, { mode: 0o600 });
  const d = { polls: 0, failing: false };
  const server = http.createServer((req, res) => {
    d.polls += 1;
    const ok = !d.failing && req.headers.authorization === `Bearer ${TOKEN}` && req.url === "/status";
    res.writeHead(ok ? 200 : 503, { "Content-Type": "application/json" });
    res.end(JSON.stringify(ok ? { easytier: { running: true }, peers: [], network: { name: "home-net", virtualIp: MESH_IP } } : {}));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(DAEMON_PORT, "127.0.0.1", resolve);
  });
  ctx.onCleanup(() => new Promise((resolve) => server.close(resolve)));
  return d;
}

export function meshAddressUp(ctx) {
  const r = spawnSync("ip", ["addr", "add", `${MESH_IP}/32`, "dev", "lo"], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  ctx.onCleanup(() => spawnSync("ip", ["addr", "del", `${MESH_IP}/32`, "dev", "lo"]));
}

// The other user binds the mesh address before it exists on any interface (IP_FREEBIND).
const FREEBIND = `
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
# As any server does, so a connection of an earlier row still in TIME_WAIT there does not stop it.
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.SOL_IP, getattr(socket, "IP_FREEBIND", 15), 1)
s.bind((sys.argv[1], int(sys.argv[2])))
s.listen(16)
print("listening", flush=True)
time.sleep(600)
`;

const listenerOwner = (ctx, ip, port) => tables(ctx.root).listenerOwners(tables(ctx.root).readSocketTables(), tables(ctx.root).endpoint(ip, port));
const consolePid = (home) => JSON.parse(readFileSync(join(home, ".tavelune/cloudcli.pid"), "utf8")).pid;
const held = (ctx, home) => {
  const s = tables(ctx.root);
  return s.foreignListener(s.readSocketTables(), [s.endpoint(MESH_IP, PORT)], s.socketInodes(s.processTree(consolePid(home)))) === null;
};

export default [
  {
    finding: "another user binds the mesh address with IP_FREEBIND before it exists, so the phone's ticket goes to them",
    fix: "start and config check the mesh listener in the socket table: reported as taken, and no ticket goes with that address",
    async attack(ctx) {
      const me = victim(ctx);
      await daemon(ctx, me.home);
      const dir = ctx.tmpdir();
      writeFileSync(join(dir, "freebind.py"), FREEBIND, { mode: 0o644 });
      const squatter = ctx.spawnAsOther("python3", [join(dir, "freebind.py"), MESH_IP, String(PORT)]);
      await ctx.waitForLine(squatter, /listening/);
      meshAddressUp(ctx);

      const started = await me.run(["start"]);
      assert.equal(started.code, 0, started.output);
      const problem = `网络地址 ${MESH_IP}:${PORT} 被另一个程序占用（uid ${ctx.otherUid}），控制台无法在此监听`;
      const want = { virtualIp: MESH_IP, address: `${MESH_IP}:${PORT}`, held: false, takenBy: ctx.otherUid, problem };
      assert.deepEqual(started.answer.meshListener, want, "start reports the address it cannot hold");
      const config = await me.run(["config"]);
      assert.equal(config.code, 0, config.output);
      assert.deepEqual(config.answer.meshListener, want, "so the panel shows the mesh address without the ticket");
      assert.equal(typeof config.answer.cloudcli.autoLoginToken, "string", "the loopback address still carries one");
      assert.deepEqual((await me.run(["status"])).answer.meshListener, want);
      assert.deepEqual(listenerOwner(ctx, MESH_IP, PORT), [ctx.otherUid]);
    },
  },
  {
    finding: "the console drops its mesh listener when a daemon poll fails, and another user binds the address in the gap",
    fix: "a poll with no answer keeps the listener: the other user's bind fails, and config still finds the address held by the console",
    timeoutMs: 90_000,
    async attack(ctx) {
      const me = victim(ctx);
      const d = await daemon(ctx, me.home);
      meshAddressUp(ctx);
      const started = await me.run(["start"]);
      assert.equal(started.code, 0, started.output);
      await until("the console to hold the mesh address", () => held(ctx, me.home), 15_000);

      d.failing = true;
      const before = d.polls;
      // The console polls every 10 s; after its failed poll the address must still be its own.
      await until("a failed poll", () => d.polls > before, 25_000);
      await new Promise((resolve) => setTimeout(resolve, 500));
      const squatter = squat(ctx, MESH_IP, PORT);
      assert.deepEqual(await squatter.ready, { event: "error", code: "EADDRINUSE" });
      assert.equal(held(ctx, me.home), true);

      d.failing = false;
      const config = await me.run(["config"]);
      assert.equal(config.answer.meshListener.held, true, config.output);
    },
  },
  {
    finding: "with the console stopped, another user answers /health on 127.0.0.1 and [::1] at its port and is shown as our running console",
    fix: "status is healthy only through listeners of the console process the manager started, and config mints no ticket otherwise",
    async attack(ctx) {
      const me = victim(ctx);
      const started = await me.run(["start"]);
      assert.equal(started.code, 0, started.output);
      assert.equal((await me.run(["stop"])).answer.stopped, true);

      const v4 = squat(ctx, "127.0.0.1", PORT);
      const v6 = squat(ctx, "::1", PORT);
      assert.deepEqual([await v4.ready, await v6.ready], [{ event: "listening" }, { event: "listening" }]);

      for (const host of ["127.0.0.1", "::1"]) {
        assert.deepEqual(JSON.parse((await get(host, PORT, "/health")).body), { status: "ok", service: "tavelune-console" }, `it answers like our console on ${host}`);
      }
      const status = (await me.run(["status"])).answer;
      assert.deepEqual([status.running, status.healthy], [false, false], JSON.stringify(status));
      const config = await me.run(["config"]);
      assert.equal(config.code, 0, config.output);
      assert.equal(config.answer.cloudcli.autoLoginToken, null, "no ticket while our console is not the one answering");
      const tickets = join(me.home, ".tavelune/console-tickets");
      assert.deepEqual(existsSync(tickets) ? readdirSync(tickets) : [], [], "no live ticket on disk");
    },
  },
  {
    finding: "another user holds [::]:19527 with IPV6_V6ONLY, which takes no IPv4 connection, and the app and the manager refuse the real daemon",
    fix: "the owner check follows the listener that takes the connection (the one bound to 127.0.0.1 wins), in the C++ check and the Node.js copy",
    async attack(ctx) {
      const me = victim(ctx);
      const squatter = squat(ctx, "::", DAEMON_PORT);
      assert.deepEqual(await squatter.ready, { event: "listening" });
      await daemon(ctx, me.home);

      const config = await me.run(["config"]);
      assert.equal(config.code, 0, config.output);
      assert.deepEqual([config.answer.networkName, config.answer.virtualIp], ["home-net", MESH_IP], "the manager talks to the real daemon");

      const invoke = join(ctx.root, "build/tavelune-invoke");
      if (existsSync(invoke)) {
        const r = await ctx.run(invoke, ["daemon_status"], { env: { ...process.env, HOME: me.home } });
        assert.equal(r.code, 0, r.stderr);
        assert.equal(JSON.parse(r.stdout).network.virtualIp, MESH_IP, "so does the app's own client");
      }
      assert.equal(squatter.events.some((e) => e.event === "connection"), false, "the v6-only socket took nothing");
    },
  },
];
