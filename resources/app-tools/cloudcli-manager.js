#!/usr/bin/env node
// The CloudCLI console manager that ships with Tavelune.
//
//   node cloudcli-manager.js status|config|start|stop|scan|telemetry on|off
//
// Every run prints its answer as one JSON value on its last output line and exits 0 on success;
// a failure answers {"ok":false,"error":…,"hint":…} and exits 1. Progress lines (a first start
// installs the console) come before it. State lives in ~/.tavelune/ (files 0600): cloudcli.json
// (port, sign-in secrets, consent and telemetry choices, the mesh network last seen),
// cloudcli.pid and cloudcli.log of the console process, and console-tickets/ (the short-lived
// sign-in tickets, lib/console-tickets.js).
//
// The console is the real CloudCLI (lib/cloudcli-console.js, installed from npm on first start).
// In a source or development build tree, TAVELUNE_CONSOLE=standin picks the small stand-in of
// dev-standins/console/ that tests and the demo use; it is never shipped, so an installed
// manager cannot be switched to it.
//
// CommonJS (package.json beside it says so) for a quick start: status runs every 10 seconds, so
// modules a verb does not need are loaded only when it does. Runs on Node.js 20 and later; no
// npm dependencies.

'use strict';

const fs = require('node:fs');
const path = require('node:path');

const DEFAULT_PORT = 3001;
const START_WAIT_MS = 30000;
const STOP_WAIT_MS = 3000;
const LOCK_STALE_MS = 30000;
const CONSOLE_MARKER = '--tavelune-console';

function lazy(name) {
  let m;
  return () => (m ??= require(name));
}
const net = lazy('node:net');
const os = lazy('node:os');
const crypto = lazy('node:crypto');
const childProcess = lazy('node:child_process');

const { Failure, portTaken, notOurListener, setUpFailed } = require('./lib/failure.js');
const { onPath } = require('./lib/executables.js');
const { alive } = require('./lib/processes.js');

// The stand-in exists only beside a source or development build tree (<tree>/dev-standins,
// next to <tree>/resources); packages and installs do not carry it.
const standinPath = () => path.join(__dirname, '..', '..', 'dev-standins', 'console', 'standin-console.js');

// Which console start, status and stop drive.
function consoleKind() {
  const choice = process.env.TAVELUNE_CONSOLE || 'cloudcli';
  if (choice === 'cloudcli') return require('./lib/cloudcli-console.js');
  if (choice === 'standin') {
    if (fs.existsSync(standinPath())) return require(standinPath());
    throw new Failure('TAVELUNE_CONSOLE=standin 只能用于开发构建', '安装版只运行 CloudCLI 控制台');
  }
  throw new Failure(`TAVELUNE_CONSOLE 的值无效：${choice}`, '可用：cloudcli、standin');
}

// ---------------------------------------------------------------- files

function home() {
  return process.env.HOME || os().homedir();
}

function stateDir() {
  return path.join(home(), '.tavelune');
}
const statePath = () => path.join(stateDir(), 'cloudcli.json');
const tickets = () => require('./lib/console-tickets.js');
const pidPath = () => path.join(stateDir(), 'cloudcli.pid');
const logPath = () => path.join(stateDir(), 'cloudcli.log');
const startLockPath = () => path.join(stateDir(), 'cloudcli.start.lock');
const stateLockPath = () => path.join(stateDir(), 'cloudcli.state.lock');

function ensureStateDir() {
  fs.mkdirSync(stateDir(), { recursive: true, mode: 0o700 });
}

function readJson(file) {
  try {
    const value = JSON.parse(fs.readFileSync(file, 'utf8'));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// Whole-file replace, so a reader never sees half a file.
function writePrivate(file, text) {
  ensureStateDir();
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, text, { mode: 0o600 });
  fs.chmodSync(tmp, 0o600);
  fs.renameSync(tmp, file);
}

// A missing file is a fresh state; an unreadable one is reported rather than overwritten.
function readState() {
  let text;
  try {
    text = fs.readFileSync(statePath(), 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return {};
    throw new Failure(`无法读取 ${statePath()}：${e.message}`);
  }
  try {
    const value = JSON.parse(text);
    if (value && typeof value === 'object' && !Array.isArray(value)) return value;
  } catch {}
  throw new Failure(`${statePath()} 内容已损坏`, '请修复或删除该文件后重试');
}

function writeState(state) {
  writePrivate(statePath(), JSON.stringify(state, null, 2) + '\n');
}

function validPort(value) {
  const n = typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : value;
  return Number.isInteger(n) && n > 0 && n < 65536 ? n : null;
}

// TAVELUNE_CONSOLE_PORT overrides the stored port (tests run the console on a free port).
function consolePort(state) {
  return validPort(process.env.TAVELUNE_CONSOLE_PORT) || validPort(state.port) || DEFAULT_PORT;
}

// A lock whose holder has gone. The holder's pid is in the file; a file without one (its
// holder died between create and write) counts as stale once it is old.
function staleLock(file) {
  try {
    const pid = Number(fs.readFileSync(file, 'utf8'));
    if (Number.isInteger(pid) && pid > 0) return !alive(pid);
    return Date.now() - fs.statSync(file).mtimeMs > LOCK_STALE_MS;
  } catch {
    return false;
  }
}

// Runs body while holding the lock file `file` (an exclusive create). Runs of the manager
// overlap freely, so starts are serialised and so is every change to the state file. A start
// may hold its lock for minutes while it installs the console.
async function withLock(file, waitMs, body, busy = () => new Failure('另一个 cloudcli-manager 操作仍在进行', '请稍后重试')) {
  ensureStateDir();
  const deadline = Date.now() + waitMs;
  let fd;
  for (;;) {
    try {
      fd = fs.openSync(file, 'wx', 0o600);
      fs.writeSync(fd, String(process.pid));
      break;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
      if (staleLock(file)) fs.rmSync(file, { force: true });
      else if (Date.now() > deadline) throw busy();
      await sleep(20);
    }
  }
  try {
    return await body();
  } finally {
    fs.closeSync(fd);
    fs.rmSync(file, { force: true });
  }
}

// Read, change and write the state as one step; answers the state as written.
function updateState(change) {
  return withLock(stateLockPath(), 5000, async () => {
    const state = readState();
    change(state);
    writeState(state);
    return state;
  });
}

// ---------------------------------------------------------------- the console process

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Guards against a recycled pid: on Linux the command line must carry our marker.
function isConsole(pid) {
  if (!alive(pid)) return false;
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(CONSOLE_MARKER);
  } catch (e) {
    return e.code !== 'ENOENT' || !fs.existsSync('/proc/self');
  }
}

function consolePid() {
  const record = readJson(pidPath());
  const pid = record && Number.isInteger(record.pid) && record.pid > 1 ? record.pid : null;
  return pid && isConsole(pid) ? pid : null;
}

function logSize() {
  try {
    return fs.statSync(logPath()).size;
  } catch {
    return 0;
  }
}

// What the console wrote to its log since `from`, at most the last 8 KB.
function logSince(from) {
  try {
    const text = fs.readFileSync(logPath());
    return text.subarray(Math.max(from, text.length - 8192)).toString('utf8');
  } catch {
    return '';
  }
}

// The console was started detached, so it leads its own process group: the agents it runs end
// with it (terminals it opens have their own sessions and are left alone).
function signalConsole(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    try {
      process.kill(pid, signal);
    } catch {}
  }
}

async function stopProcess(pid) {
  signalConsole(pid, 'SIGTERM');
  const deadline = Date.now() + STOP_WAIT_MS;
  while (alive(pid) && Date.now() < deadline) await sleep(50);
  if (alive(pid)) {
    signalConsole(pid, 'SIGKILL');
    const hard = Date.now() + 1000;
    while (alive(pid) && Date.now() < hard) await sleep(50);
  }
  return !alive(pid);
}

// ---------------------------------------------------------------- facts about this machine

function bootUUID() {
  try {
    if (process.platform === 'linux') return fs.readFileSync('/proc/sys/kernel/random/boot_id', 'utf8').trim() || null;
    if (process.platform === 'darwin') {
      const out = childProcess().execFileSync('/usr/sbin/sysctl', ['-n', 'kern.bootsessionuuid'], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      return out.trim() || null;
    }
  } catch {}
  return null;
}

function claudePath() {
  return onPath('claude', process.env.PATH);
}

// Enough of a token to recognise it, never enough to use it.
function tokenPreview(token) {
  if (typeof token !== 'string' || token === '') return null;
  return token.length >= 12 ? `${token.slice(0, 4)}…${token.slice(-2)}` : '…';
}

function providerFrom(label, source, vars) {
  const str = (k) => (typeof vars[k] === 'string' && vars[k] !== '' ? vars[k] : null);
  const base = str('ANTHROPIC_BASE_URL');
  const token = str('ANTHROPIC_AUTH_TOKEN') || str('ANTHROPIC_API_KEY');
  if (!base && !token) return null;
  let host = 'api.anthropic.com';
  if (base) {
    try {
      host = new URL(base).host || base;
    } catch {
      host = base;
    }
  }
  return { label, source, isDefault: false, host, model: str('ANTHROPIC_MODEL'), tokenPreview: tokenPreview(token) };
}

function providers() {
  const list = [];
  const shell = providerFrom('终端环境变量', 'shell', process.env);
  if (shell) list.push(shell);
  const settings = readJson(path.join(home(), '.claude', 'settings.json'));
  const env = settings && settings.env && typeof settings.env === 'object' ? settings.env : null;
  const fromSettings = env ? providerFrom('Claude Code 设置', 'claude-settings', env) : null;
  if (fromSettings) list.push(fromSettings);
  // Claude Code lets its settings' env block override the shell, so that one is in effect.
  if (list.length) (fromSettings || list[0]).isDefault = true;
  return list;
}

function randomSecret(bytes) {
  return crypto().randomBytes(bytes).toString('base64url');
}

function randomPassword() {
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
  const bytes = crypto().randomBytes(16);
  let out = '';
  for (const b of bytes) out += alphabet[b % alphabet.length];
  return out;
}

// ---------------------------------------------------------------- verbs

async function status() {
  const state = readState();
  const kind = consoleKind();
  const port = consolePort(state);
  const pid = consolePid();
  const ctx = { stateDir: stateDir() };
  const healthy = await kind.healthy(port);
  const needsSetup = await kind.needsSetup(state, port, ctx, healthy);
  return { ok: true, running: pid !== null, healthy, needsSetup, installed: kind.isInstalled(ctx), port, pid };
}

// The network the console is reached on, as the daemon reports it now, else as it last did:
// the panel falls back to these while the daemon reports no network (stopped, restarting). A
// new network name with no address yet drops the old network's address.
async function meshNetwork(state) {
  const remembered = {
    networkName: typeof state.networkName === 'string' ? state.networkName : null,
    virtualIp: typeof state.virtualIp === 'string' ? state.virtualIp : null,
  };
  const live = await require('./lib/daemon-network.js').daemonNetwork();
  if (!live || (!live.name && !live.virtualIp)) return remembered;
  const sameNetwork = !live.name || live.name === remembered.networkName;
  const now = {
    networkName: live.name || remembered.networkName,
    virtualIp: live.virtualIp || (sameNetwork ? remembered.virtualIp : null),
  };
  if (now.networkName !== remembered.networkName || now.virtualIp !== remembered.virtualIp) {
    // Remembering is a convenience: a busy or failing state file leaves the answer as it is.
    await updateState((s) => Object.assign(s, now)).catch(() => {});
  }
  return now;
}

// Every config answer carries a fresh ticket, once the console has an administrator to sign in
// as. Without a usable ticket folder the addresses go without one: the panel still works and the
// console asks for the password.
function freshTicket(state) {
  if (typeof state.adminUser !== 'string' || typeof state.adminPassword !== 'string') return null;
  try {
    return tickets().mint(tickets().ticketDir(stateDir()));
  } catch (e) {
    process.stderr.write(`控制台登录票据无法生成：${e.message}\n`);
    return null;
  }
}

async function config() {
  const state = readState();
  const str = (v) => (typeof v === 'string' ? v : null);
  const mesh = await meshNetwork(state);
  if ('autoLoginToken' in state) await updateState((s) => delete s.autoLoginToken).catch(() => {});
  return {
    ok: true,
    cloudcli: {
      port: consolePort(state),
      autoLoginToken: freshTicket(state),
      adminUser: str(state.adminUser),
      adminPassword: str(state.adminPassword),
    },
    networkName: mesh.networkName,
    virtualIp: mesh.virtualIp,
    providers: providers(),
    ...providerConsent(state),
    claudePath: claudePath(),
    telemetryOptIn: state.telemetryOptIn === true,
  };
}

// Whether this machine has an IPv6 loopback: without one nobody can listen on [::1].
function ipv6Loopback() {
  return new Promise((resolve) => {
    const probe = net().createServer();
    probe.once('error', (e) => resolve(e.code !== 'EADDRNOTAVAIL' && e.code !== 'EAFNOSUPPORT'));
    probe.listen({ port: 0, host: '::1', ipv6Only: true }, () => probe.close(() => resolve(true)));
  });
}

// Free when nothing listens on the port on either loopback address (127.0.0.1, [::1]) or on
// every interface: a browser sent to "localhost" may try either.
async function portFree(port) {
  const free = (host) => new Promise((resolve) => {
    const probe = net().createServer();
    probe.once('error', (e) => resolve(host === '::1' && (e.code === 'EADDRNOTAVAIL' || e.code === 'EAFNOSUPPORT')));
    probe.listen({ port, host, ipv6Only: host === '::1' }, () => probe.close(() => resolve(true)));
  });
  return (await free('127.0.0.1')) && (await free('::1'));
}

// The console's credentials go only to the console we started: every socket listening on its
// port on 127.0.0.1 (and on [::1] where there is one) must be held by that process or one it
// started. Answers null when so, else the address that failed and the owner of what listens
// there (null: nothing does). Needs the kernel's socket table (Linux); elsewhere it is not made.
async function notOurs(pid, port) {
  if (process.platform !== 'linux') return null;
  const sockets = require('./lib/socket-table.js');
  const targets = [['127.0.0.1', port]];
  if (await ipv6Loopback()) targets.push(['::1', port]);
  const inodes = sockets.socketInodes(sockets.processTree(pid));
  const verdict = sockets.foreignListener(sockets.readSocketTables(), targets.map(([ip, p]) => sockets.endpoint(ip, p)), inodes);
  if (!verdict) return null;
  const [ip] = targets[verdict.index];
  return { address: ip.includes(':') ? `[${ip}]:${port}` : `${ip}:${port}`, uid: verdict.uid };
}

function start() {
  const kind = consoleKind();
  const ctx = {
    stateDir: stateDir(),
    statePath: statePath(),
    home: home(),
    marker: CONSOLE_MARKER,
    say: (line) => process.stdout.write(`${line}\n`),
  };
  const busy = () => kind.isInstalled(ctx)
    ? new Failure('另一个 cloudcli-manager 操作仍在进行', '请稍后重试')
    : new Failure('CloudCLI 正在安装', '首次安装需要几分钟，请稍后重试');
  return withLock(startLockPath(), START_WAIT_MS + STOP_WAIT_MS + 5000, async () => {
    let created = false;
    const state = await updateState((s) => {
      const text = (v) => typeof v === 'string' && v !== '';
      if (!text(s.adminUser) || !text(s.adminPassword)) {
        created = true;
        Object.assign(s, { adminUser: 'admin', adminPassword: randomPassword() });
      }
      // Older versions kept one ticket forever; tickets now live in their own folder.
      delete s.autoLoginToken;
      if (typeof s.jwtSecret !== 'string' || s.jwtSecret.length < 32) s.jwtSecret = randomSecret(48);
      if (typeof s.setupKey !== 'string' || s.setupKey.length < 16) s.setupKey = randomSecret(24);
      s.port = consolePort(s);
    });
    const port = (ctx.port = state.port);
    // The password is handed out once: by the start that made it or set the console up with it.
    const answer = (registered, extra) => ({
      ok: true, running: true, healthy: true, port, ...extra,
      ...(created || registered ? { adminPassword: state.adminPassword } : {}),
    });

    // A console that did not come up, or something else answering in its place: it is stopped,
    // and a password made by this start and never registered is dropped, so the next start
    // makes a fresh one instead of offering this one to whatever listens then.
    const fail = async (pid, failure) => {
      if (pid !== null) await stopProcess(pid);
      fs.rmSync(pidPath(), { force: true });
      if (created) {
        await updateState((s) => {
          delete s.adminPassword;
          delete s.autoLoginToken;
        }).catch(() => {});
      }
      return failure;
    };
    // A console that cannot be set up is not left running for whoever reaches it first.
    const setUp = (pid, log) => kind.setUp(state, port, log).catch(async (e) => {
      throw await fail(pid, e);
    });

    const old = consolePid();
    if (old !== null) {
      const healthy = await kind.healthy(port);
      const foreign = healthy ? await notOurs(old, port) : null;
      if (healthy && !foreign) return answer(await setUp(old, ''), { already: true });
      // A console of an older version holds 127.0.0.1 only: it is restarted to hold both.
      if (foreign && foreign.uid !== null) throw await fail(old, notOurListener(foreign.address, foreign.uid));
      await stopProcess(old);
    }

    await kind.ensureInstalled(ctx);
    if (!(await portFree(port))) throw portTaken(port);

    ctx.say(`正在启动 CloudCLI 控制台（端口 ${port}）…`);
    const { argv, env, cwd } = kind.launch(ctx);
    ensureStateDir();
    const logStart = logSize();
    const log = fs.openSync(logPath(), 'a', 0o600);
    let exited = null;
    let child;
    try {
      child = childProcess().spawn(argv[0], argv.slice(1), { detached: true, stdio: ['ignore', log, log], env, cwd });
    } finally {
      fs.closeSync(log);
    }
    child.on('error', (e) => (exited = e.message));
    child.on('exit', (code, signal) => (exited = signal || `exit ${code}`));
    child.unref();
    writePrivate(pidPath(), JSON.stringify({ pid: child.pid, port, console: kind.name }) + '\n');

    const deadline = Date.now() + START_WAIT_MS;
    while (Date.now() < deadline && exited === null) {
      if (await kind.healthy(port)) {
        const foreign = await notOurs(child.pid, port);
        if (foreign) throw await fail(exited === null ? child.pid : null, notOurListener(foreign.address, foreign.uid));
        return answer(await setUp(child.pid, logSince(logStart)), { pid: child.pid });
      }
      await sleep(100);
    }
    const said = logSince(logStart);
    const why = /EADDRINUSE/.test(said) ? portTaken(port)
      : said.includes('tavelune: set-up failed') ? setUpFailed(`详见 ${logPath()}`)
      : new Failure('CloudCLI 控制台未能启动', `详见 ${logPath()}`);
    throw await fail(exited === null ? child.pid : null, why);
  });
}

async function stop() {
  const pid = consolePid();
  if (pid === null) {
    fs.rmSync(pidPath(), { force: true });
    return { ok: true, stopped: false, running: false };
  }
  if (!(await stopProcess(pid))) throw new Failure(`无法结束 CloudCLI 控制台进程 ${pid}`);
  fs.rmSync(pidPath(), { force: true });
  return { ok: true, stopped: true, running: false };
}

// Only macOS asks the user (once a boot) before these files are read. Elsewhere consent is a
// given, so the panel never shows a prompt that no system dialog stands behind.
function providerConsent(state) {
  const boot = bootUUID();
  if (process.platform !== 'darwin') {
    return { providerScanConsent: true, bootUUID: boot, providerConsentBoot: boot, providerConsentAskedBoot: boot };
  }
  return {
    providerScanConsent: state.providerScanConsent === true,
    bootUUID: boot,
    providerConsentBoot: str(state.providerConsentBoot),
    providerConsentAskedBoot: str(state.providerConsentAskedBoot),
  };
}

// The scan itself: nothing here asks the user, so consent is granted for the current boot.
async function scan() {
  const boot = bootUUID();
  await updateState((s) => {
    s.providerScanConsent = true;
    s.providerConsentAskedBoot = boot;
    s.providerConsentBoot = boot;
  });
  return { ok: true, granted: true, providers: providers() };
}

async function telemetry(choice) {
  if (choice !== 'on' && choice !== 'off') throw new Failure('用法：telemetry on|off');
  const state = await updateState((s) => {
    s.telemetryOptIn = choice === 'on';
  });
  return { ok: true, telemetryOptIn: state.telemetryOptIn };
}

async function main(argv) {
  const [verb, ...rest] = argv;
  switch (verb) {
    case 'status': return status();
    case 'config': return config();
    case 'start': return start();
    case 'stop': return stop();
    case 'scan': return scan();
    case 'telemetry': return telemetry(rest[0]);
    default:
      throw new Failure(`未知命令：${verb === undefined ? '（空）' : verb}`, '可用：status、config、start、stop、scan、telemetry on|off');
  }
}

function finish(answer, code) {
  process.stdout.write(JSON.stringify(answer) + '\n', () => process.exit(code));
}

main(process.argv.slice(2)).then(
  (answer) => finish(answer, 0),
  (e) => {
    const answer = { ok: false, error: e instanceof Failure ? e.message : `cloudcli-manager 内部错误：${e && e.message}` };
    if (e instanceof Failure && e.hint) answer.hint = e.hint;
    finish(answer, 1);
  },
);
