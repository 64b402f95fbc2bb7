// The manager's own files in ~/.tavelune/ (all 0600): the state (cloudcli.json), the pid and
// log of the console process, and the lock files that serialise overlapping runs.

'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { Failure } = require('./failure.js');
const { alive } = require('./processes.js');

const DEFAULT_PORT = 3001;
const LOCK_STALE_MS = 30000;

function home() {
  return process.env.HOME || os.homedir();
}

const stateDir = () => path.join(home(), '.tavelune');
const statePath = () => path.join(stateDir(), 'cloudcli.json');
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

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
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

module.exports = {
  home,
  stateDir,
  statePath,
  pidPath,
  logPath,
  startLockPath,
  ensureStateDir,
  readJson,
  writePrivate,
  readState,
  updateState,
  consolePort,
  withLock,
  sleep,
};
