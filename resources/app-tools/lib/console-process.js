// The console process the manager started: which console kind runs, its recorded pid (checked
// against its command line), its log, stopping it, and the `stop` verb.

'use strict';

const fs = require('node:fs');
const path = require('node:path');

const { Failure, startBusy } = require('./failure.js');
const { alive } = require('./processes.js');
const files = require('./manager-state.js');

const STOP_WAIT_MS = 3000;
// How long a launched console is given to answer.
const START_WAIT_MS = 30000;
// How long a start may hold its lock once the console is installed: the launch, a restart of an
// old console, and the set-up.
const START_LOCK_WAIT_MS = START_WAIT_MS + STOP_WAIT_MS + 5000;
const CONSOLE_MARKER = '--tavelune-console';

// The stand-in exists only beside a source or development build tree (<tree>/dev-standins,
// next to <tree>/resources); packages and installs do not carry it.
const standinPath = () => path.join(__dirname, '..', '..', '..', 'dev-standins', 'console', 'standin-console.js');

// Which console start, status and stop drive.
function consoleKind() {
  const choice = process.env.TAVELUNE_CONSOLE || 'cloudcli';
  if (choice === 'cloudcli') return require('./cloudcli-console.js');
  if (choice === 'standin') {
    if (fs.existsSync(standinPath())) return require(standinPath());
    throw new Failure('TAVELUNE_CONSOLE=standin 只能用于开发构建', '安装版只运行 CloudCLI 控制台');
  }
  throw new Failure(`TAVELUNE_CONSOLE 的值无效：${choice}`, '可用：cloudcli、standin');
}

// Guards against a recycled pid: on Linux the process must be this user's and its command line
// carry our marker (anyone can put the marker on a command line of theirs).
function isConsole(pid) {
  if (!alive(pid)) return false;
  try {
    if (fs.statSync(`/proc/${pid}`).uid !== process.geteuid()) return false;
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(CONSOLE_MARKER);
  } catch (e) {
    return e.code !== 'ENOENT' || !fs.existsSync('/proc/self');
  }
}

function consolePid() {
  const record = files.readJson(files.pidPath());
  const pid = record && Number.isInteger(record.pid) && record.pid > 1 ? record.pid : null;
  return pid && isConsole(pid) ? pid : null;
}

// A running console that no longer runs what the app ships: an install that does not match the
// app's manifest, or a Node.js other than the one this manager runs on (a package upgrade or purge
// replaces that file; the console keeps the one it started with). Unknown without /proc: false.
function outdated(pid, kind, ctx) {
  if (!kind.isInstalled(ctx)) return true;
  try {
    const running = fs.statSync(`/proc/${pid}/exe`);
    const ours = fs.statSync(process.execPath);
    return running.dev !== ours.dev || running.ino !== ours.ino;
  } catch {
    return false;
  }
}

function logSize() {
  try {
    return fs.statSync(files.logPath()).size;
  } catch {
    return 0;
  }
}

// What the console wrote to its log since `from`, at most the last 8 KB.
function logSince(from) {
  try {
    const text = fs.readFileSync(files.logPath());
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
  while (alive(pid) && Date.now() < deadline) await files.sleep(50);
  if (alive(pid)) {
    signalConsole(pid, 'SIGKILL');
    const hard = Date.now() + 1000;
    while (alive(pid) && Date.now() < hard) await files.sleep(50);
  }
  return !alive(pid);
}

// Waits for the start lock the way a start does.
function withStartLock(body) {
  const busy = () => startBusy(!consoleKind().isInstalled({ stateDir: files.stateDir() }));
  return files.withLock(files.startLockPath(), START_LOCK_WAIT_MS, body, busy);
}

// A start launches the console and records its pid while it holds the start lock, so a stop
// waits for a start that is running: else the console it launches next outlives the stop.
function stop() {
  return withStartLock(stopRecorded);
}

async function stopRecorded() {
  const pid = consolePid();
  if (pid === null) {
    fs.rmSync(files.pidPath(), { force: true });
    return { ok: true, stopped: false, running: false };
  }
  await stopOrFail(pid);
  fs.rmSync(files.pidPath(), { force: true });
  return { ok: true, stopped: true, running: false };
}

async function stopOrFail(pid) {
  if (!(await stopProcess(pid))) throw new Failure(`无法结束 CloudCLI 控制台进程 ${pid}`);
}

module.exports = { CONSOLE_MARKER, START_WAIT_MS, consoleKind, withStartLock, consolePid, outdated, logSize, logSince, stopProcess, stopOrFail, stop };
