// The console's sign-in tickets, the browser opener, and the stand-in console, attacked by another
// local user. The console is the real-console path (the shipped preload, the fake console package
// of tests/manager/js) in a victim HOME, or the stand-in console where a real browser signs in;
// the opener is the app's own (tests/shell/open_url_tool) with a browser registered for the victim.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { get, sandbox } from "../../manager/js/support.mjs";

const CONSOLE_PORT = 3001;

// What the other user runs: one GET, printing the status (0 when nothing answered).
const FETCH = String.raw`
const http = require('node:http');
const req = http.get({ host: '127.0.0.1', port: Number(process.argv[1]), path: process.argv[2], timeout: 5000 }, (res) => {
  res.resume();
  res.on('end', () => console.log(res.statusCode));
});
req.on('timeout', () => req.destroy());
req.on('error', () => console.log(0));
`;

async function otherGets(ctx, target) {
  const r = await ctx.asOther(ctx.node, ["-e", FETCH, String(CONSOLE_PORT), target]);
  assert.equal(r.code, 0, r.stderr);
  return Number(r.stdout.trim());
}

// A running console for the victim, set up as the first connect does it; its config() mints.
function victimConsole(ctx, kind = "cloudcli") {
  const box = sandbox();
  ctx.onCleanup(() => box.cleanup());
  box.env.TAVELUNE_CONSOLE_PORT = String(CONSOLE_PORT);
  box.env.TAVELUNE_CONSOLE = kind;
  const started = box.run(["start"]);
  assert.equal(started.code, 0, started.lines.join("\n"));
  const ticketDir = join(box.env.HOME, ".tavelune", "console-tickets");
  return {
    box,
    ticketDir,
    config: () => {
      const r = box.run(["config"]);
      assert.equal(r.code, 0, r.lines.join("\n"));
      return r.answer.cloudcli.autoLoginToken;
    },
  };
}

const address = (ticket) => `/api/auth/auto?ticket=${encodeURIComponent(ticket)}`;

// The victim's desktop in the console's HOME, with Chromium registered for web pages and local
// HTML files, running as a sandboxed browser does: in a mount namespace where ~/.tavelune is an
// empty folder. It records its arguments, what it saw of ~/.tavelune and the page it ended on,
// then stays up (as a browser does) so its command line can be read.
function desktopWithBrowser(ctx, home) {
  const bin = ctx.tmpdir();
  const browser = join(bin, "sandboxed-browser");
  writeFileSync(browser, `#!/bin/sh
printf '%s\\n' "$@" > "$HOME/browser-argv"
# Only the first launch browses; later ones just show their arguments.
[ -e "$HOME/browser-dom" ] && exec sleep 30
profile=$(mktemp -d)
unshare -m sh -c '
  mount -t tmpfs -o mode=0700 none "$HOME/.tavelune" || exit 1
  ls -A "$HOME/.tavelune" > "$HOME/browser-sees"
  exec chromium --headless --no-sandbox --disable-gpu --user-data-dir="$1" --virtual-time-budget=5000 --dump-dom "$2"
' sh "$profile" "$1" > "$HOME/browser-dom" 2> "$HOME/browser-log"
rm -rf "$profile"
sleep 30
`);
  chmodSync(browser, 0o755);
  const apps = join(home, ".local/share/applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, "sandboxed-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Sandboxed Browser\nExec=${browser} %u\nMimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n`);
  mkdirSync(join(home, ".config"), { recursive: true });
  writeFileSync(join(home, ".config/mimeapps.list"),
    "[Default Applications]\ntext/html=sandboxed-browser.desktop\nx-scheme-handler/http=sandboxed-browser.desktop\nx-scheme-handler/https=sandboxed-browser.desktop\n");
  return {
    HOME: home, PATH: "/usr/bin:/bin",
    XDG_DATA_HOME: join(home, ".local/share"), XDG_CONFIG_HOME: join(home, ".config"),
    // The system MIME database (.html is text/html), but no system default applications.
    XDG_DATA_DIRS: "/usr/share", XDG_CONFIG_DIRS: ctx.tmpdir(), DBUS_SESSION_BUS_ADDRESS: "disabled:",
  };
}

async function waitFor(what, check, ms = 15_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Every process command line the other user can read, as one text per process.
async function cmdlinesAsOther(ctx) {
  const r = await ctx.asOther("sh", ["-c", 'for f in /proc/[0-9]*/cmdline; do tr "\\0" " " < "$f" 2>/dev/null; echo; done']);
  assert.equal(r.code, 0, r.stderr);
  return r.stdout.split("\n").filter(Boolean);
}

const openTool = (ctx) => {
  const tool = join(ctx.root, "build/tests/shell/open_url_tool");
  assert.ok(existsSync(tool), `${tool} is missing: build it first (cmake --build build --target open_url_tool)`);
  return tool;
};

export default [
  {
    finding: "console ticket: one ticket signed in any number of times, the last time for the other user",
    fix: "tickets are single-use: the second use fails, for the victim and the other user alike",
    async attack(ctx) {
      const c = victimConsole(ctx);
      const ticket = c.config();
      // The victim's browser signs in with it; the other user replays it (history, a glance).
      assert.equal((await get(CONSOLE_PORT, address(ticket))).status, 200, "the victim's first use works");
      assert.equal(await otherGets(ctx, address(ticket)), 403);
      assert.equal((await get(CONSOLE_PORT, address(ticket))).status, 401, "nor does it sign the victim in again");
      const next = c.config();
      assert.notEqual(next, ticket, "each config answer carries a fresh ticket");
      // At rest only hashes, in a folder the other user cannot list or read.
      const names = readdirSync(c.ticketDir);
      assert.ok(names.every((n) => /^[0-9a-f]{64}$/.test(n)), names.join(" "));
      const look = await ctx.asOther("ls", [c.ticketDir]);
      assert.notEqual(look.code, 0, "the other user listed the ticket folder");
      const stateText = readFileSync(join(c.box.env.HOME, ".tavelune", "cloudcli.json"), "utf8");
      assert.ok(!stateText.includes(ticket) && !stateText.includes(next), "no ticket in the state file");
      // Even a fresh one is no use to another local user, and is not spent by them.
      assert.equal(await otherGets(ctx, address(next)), 403);
      assert.equal((await get(CONSOLE_PORT, address(next))).status, 200, "an unused fresh ticket works (once)");
    },
  },
  {
    finding: "console ticket: the ticket never expired",
    fix: "a ticket lives 5 minutes: an expired one is refused and removed",
    async attack(ctx) {
      const c = victimConsole(ctx);
      const ticket = c.config();
      // Five minutes pass: its file's expiry is now behind us.
      const file = join(c.ticketDir, createHash("sha256").update(ticket).digest("hex"));
      writeFileSync(file, JSON.stringify({ expires: Date.now() - 1 }));
      assert.equal((await get(CONSOLE_PORT, address(ticket))).status, 401);
      assert.equal(existsSync(file), false, "the expired ticket was removed");
      // The old permanent ticket of an older state file is dropped and never signs in.
      const stateFile = join(c.box.env.HOME, ".tavelune", "cloudcli.json");
      const state = JSON.parse(readFileSync(stateFile, "utf8"));
      writeFileSync(stateFile, JSON.stringify({ ...state, autoLoginToken: "OldPermanentTicket0123456789abc" }));
      assert.equal((await get(CONSOLE_PORT, address("OldPermanentTicket0123456789abc"))).status, 401);
      assert.equal((await get(CONSOLE_PORT, address(c.config()))).status, 200, "a fresh ticket still signs in");
      assert.equal("autoLoginToken" in JSON.parse(readFileSync(stateFile, "utf8")), false);
    },
  },
  {
    finding: "console ticket: the ticket address was on the browser's command line, readable in /proc by every user; a sandboxed browser could not open the private page that replaced it",
    fix: "the app hands the ticket to the console through the user's ticket folder and opens the address without it; only a connection of the desktop user spends it",
    async attack(ctx) {
      const tool = openTool(ctx);
      const c = victimConsole(ctx, "standin");
      const home = c.box.env.HOME;
      const env = desktopWithBrowser(ctx, home);
      const ticket = c.config();
      const url = `http://localhost:${CONSOLE_PORT}/api/auth/auto?ticket=${ticket}`;
      const hash = createHash("sha256").update(ticket).digest("hex");
      // The URL arrives on stdin, as the app gets it from its page.
      const opener = ctx.spawn(tool, [], { env, stdio: ["pipe", "pipe", "pipe"] });
      opener.stdin.end(`${url}\n`);
      const opened = await ctx.waitForLine(opener, /^(opened|failed: .*)$/m);
      assert.equal(opened[1], "opened");
      // The browser could not see ~/.tavelune, and still got in.
      const dom = await waitFor("the browser's page", () => existsSync(join(home, "browser-dom")) && statSync(join(home, "browser-dom")).size > 0 &&
        readFileSync(join(home, "browser-dom"), "utf8"), 60_000);
      assert.equal(readFileSync(join(home, "browser-sees"), "utf8"), "", "the browser saw into ~/.tavelune");
      assert.ok(dom.includes("已登录"), `${dom}\n${readFileSync(join(home, "browser-log"), "utf8").slice(-2000)}`);
      const argv = readFileSync(join(home, "browser-argv"), "utf8");
      assert.match(argv.trim(), new RegExp(`^http://localhost:${CONSOLE_PORT}/api/auth/auto\\?handover=[\\w-]{43}$`));
      assert.deepEqual(readdirSync(c.ticketDir).filter((n) => n.includes(hash)), [], "the handed-over ticket was spent");

      // What the other user sees: the browser is running, no command line holds the ticket.
      const lines = await cmdlinesAsOther(ctx);
      assert.ok(lines.some((l) => l.includes("sandboxed-browser") && l.includes("/api/auth/auto")), "the browser's command line was readable");
      assert.deepEqual(lines.filter((l) => l.includes(ticket)), []);

      // The next hand-over: the other user, with the very address the browser was given, is
      // refused and spends nothing; the desktop user's next request signs in with it.
      const next = c.config();
      const again = ctx.spawn(tool, [], { env, stdio: ["pipe", "pipe", "pipe"] });
      again.stdin.end(`http://localhost:${CONSOLE_PORT}/api/auth/auto?ticket=${next}\n`);
      await ctx.waitForLine(again, /^opened$/m);
      const nextAddress = await waitFor("the next hand-over's address", () => {
        const given = readFileSync(join(home, "browser-argv"), "utf8").trim();
        return given !== argv.trim() && given;
      });
      const bound = new URL(nextAddress).searchParams.get("handover");
      const handed = `desktop-${createHash("sha256").update(bound).digest("hex")}`;
      await waitFor("the next hand-over", () => existsSync(join(c.ticketDir, handed)));
      const withValue = `/api/auth/auto?handover=${bound}`;
      assert.equal(await otherGets(ctx, "/api/auth/auto"), 403);
      assert.equal(await otherGets(ctx, withValue), 403, "the value on the browser's command line is no use to another user");
      assert.equal(await otherGets(ctx, address(next)), 403);
      assert.equal((await get(CONSOLE_PORT, address(next))).status, 401, "a handed-over ticket no longer signs in by its value");
      assert.equal((await get(CONSOLE_PORT, "/api/auth/auto")).status, 401, "nor without the value it is bound to");
      assert.ok(existsSync(join(c.ticketDir, handed)), "the refused requests spent nothing");
      assert.equal((await get(CONSOLE_PORT, withValue)).status, 302, "the desktop user's browser signs in with it");
      assert.equal(existsSync(join(c.ticketDir, handed)), false);

      // Other addresses open as they are.
      const plain = `http://localhost:${CONSOLE_PORT}/`;
      const third = ctx.spawn(tool, [], { env, stdio: ["pipe", "pipe", "pipe"] });
      third.stdin.end(`${plain}\n`);
      await ctx.waitForLine(third, /^opened$/m);
      await waitFor("the plain address", () => readFileSync(join(home, "browser-argv"), "utf8").trim() === plain);
    },
  },
  {
    finding: "stand-ins ship: the stand-in console was installed and selected by an environment variable",
    fix: "the stand-in lives in dev-standins/, no install holds it, and an installed manager refuses TAVELUNE_CONSOLE=standin",
    timeoutMs: 300_000,
    async attack(ctx) {
      const build = join(ctx.root, "build");
      assert.ok(existsSync(join(build, "CMakeCache.txt")), "configure build/ first (make build)");
      const prefix = join(ctx.tmpdir(), "install");
      const installed = await ctx.run("cmake", ["--install", build, "--prefix", prefix], { timeoutMs: 120_000 });
      assert.equal(installed.code, 0, installed.stderr);
      const files = execFileSync("find", [prefix, "-type", "f"], { encoding: "utf8" }).split("\n");
      const resources = join(prefix, "share/tavelune/resources");
      assert.ok(files.includes(join(resources, "app-tools/cloudcli-manager.js")));
      assert.deepEqual(files.filter((f) => /standin-console|console\/server\.js|dev-standins/.test(f)), []);

      // The installed manager, asked for the stand-in, refuses and starts nothing.
      const home = ctx.newHome();
      const r = await ctx.run(ctx.node, [join(resources, "app-tools/cloudcli-manager.js"), "start"], {
        env: { HOME: home, PATH: "/usr/bin:/bin", TAVELUNE_CONSOLE: "standin", TAVELUNE_CONSOLE_PORT: String(CONSOLE_PORT) },
      });
      assert.equal(r.code, 1, r.stdout);
      assert.equal(JSON.parse(r.stdout.trim().split("\n").at(-1)).error, "TAVELUNE_CONSOLE=standin 只能用于开发构建");
      assert.equal(await otherGets(ctx, "/health"), 0, "nothing listens on the console port");

      // A Release configuration compiles in no source-tree path and copies no stand-in.
      const release = join(ctx.tmpdir(), "release");
      const configured = await ctx.run("cmake", ["-S", ctx.root, "-B", release, "-DCMAKE_BUILD_TYPE=Release", "-DTAVELUNE_GUI=OFF"], { timeoutMs: 240_000 });
      assert.equal(configured.code, 0, configured.stderr);
      const commands = readFileSync(join(release, "compile_commands.json"), "utf8");
      assert.ok(commands.includes("TAVELUNE_INSTALLED_RESOURCES"), "the configuration has compile definitions");
      assert.ok(!commands.includes("TAVELUNE_MANAGER_DEV_DIR"), "MANAGER_DEV_DIR is compiled into Release");
      const copies = (tree) => spawnSync("grep", ["-rlF", "dev-standins/console", join(tree, "CMakeFiles/resources_copy.dir")]).stdout.toString();
      assert.notEqual(copies(build), "", "the development build copies the stand-in (the check sees it)");
      assert.equal(copies(release), "", "the Release build copies the stand-in");
    },
  },
];
