// Console sign-in tickets: the secret in the console addresses the panel shows
// (/api/auth/auto?ticket=…). Each lives a few minutes and signs in once.
//
// A ticket is its own file in ~/.tavelune/console-tickets/ (0700), named by the ticket's
// sha256, so the folder never holds a usable ticket, and holding its expiry time (0600). Runs of
// the manager overlap and the console redeems concurrently; no lock is needed because a redeem
// is settled by unlinking the file: of two redeemers only one unlink succeeds.
//
// CommonJS so the manager, the console preload (ESM) and the stand-in console all load it.

'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

// Long enough to open an address copied from the panel, short enough that one seen in a
// history or a screenshot is dead. The panel re-reads the console config every 10 s, so the
// addresses it shows always carry a ticket minted moments ago.
const TTL_MS = 5 * 60 * 1000;
// Every config answer mints one: a panel open for 5 minutes holds about 30, two (window and
// serve mode) about 60. Past the cap the oldest go first, so the newest shown stay valid.
const MAX_LIVE = 64;
// A temporary file left by a mint that was killed between create and rename.
const LEFTOVER_MS = 60 * 1000;

const NAME = /^[0-9a-f]{64}$/;
// A ticket the desktop app handed over to the user's browser: its file renamed to "desktop-" and
// the sha256 of the random value the app put in the address it opened. It no longer signs in by
// its value, only through redeemHandedOver with that value.
const HANDED = /^desktop-[0-9a-f]{64}$/;
const TICKET = /^[A-Za-z0-9_-]{16,128}$/;

function ticketDir(stateDir) {
  return path.join(stateDir, 'console-tickets');
}

// Beside the manager's state file, wherever that is.
function ticketDirForState(statePath) {
  return ticketDir(path.dirname(statePath));
}

function hashOf(ticket) {
  return crypto.createHash('sha256').update(ticket, 'utf8').digest('hex');
}

// The folder, made if missing; refused when it is not a real folder of ours (a link planted
// there would send tickets elsewhere).
function ensureDir(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const st = fs.lstatSync(dir);
  if (!st.isDirectory()) throw new Error(`${dir} is not a folder`);
  if (typeof process.getuid === 'function' && st.uid !== process.getuid()) throw new Error(`${dir} belongs to another user`);
  if ((st.mode & 0o777) !== 0o700) fs.chmodSync(dir, 0o700);
}

function readExpiry(file) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
    if (!fs.fstatSync(fd).isFile()) return null;
    const buf = Buffer.alloc(256);
    const n = fs.readSync(fd, buf, 0, buf.length, 0);
    const value = JSON.parse(buf.subarray(0, n).toString('utf8'));
    return value && Number.isFinite(value.expires) ? value.expires : null;
  } catch {
    return null;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

function removeQuietly(file) {
  try {
    fs.unlinkSync(file);
  } catch {}
}

// Drops expired tickets and leftovers, then the oldest until `room` more fit under the cap.
function sweep(dir, now, room) {
  const live = [];
  for (const name of fs.readdirSync(dir)) {
    const file = path.join(dir, name);
    if (NAME.test(name) || HANDED.test(name)) {
      const expires = readExpiry(file);
      if (expires === null || expires <= now || expires > now + TTL_MS) removeQuietly(file);
      else live.push({ file, expires });
      continue;
    }
    try {
      if (now - fs.lstatSync(file).mtimeMs > LEFTOVER_MS) removeQuietly(file);
    } catch {}
  }
  live.sort((a, b) => a.expires - b.expires);
  for (let i = 0; i < live.length - (MAX_LIVE - room); i++) removeQuietly(live[i].file);
}

// A fresh ticket, valid for TTL_MS from now.
function mint(dir, { now = Date.now() } = {}) {
  ensureDir(dir);
  sweep(dir, now, 1);
  const ticket = crypto.randomBytes(32).toString('base64url');
  const tmp = path.join(dir, `.${crypto.randomBytes(8).toString('hex')}.tmp`);
  fs.writeFileSync(tmp, JSON.stringify({ expires: now + TTL_MS }), { mode: 0o600, flag: 'wx' });
  fs.renameSync(tmp, path.join(dir, hashOf(ticket)));
  return ticket;
}

// True once per valid ticket: the caller that unlinks its file wins; a used, expired, unknown or
// malformed ticket answers false.
function redeem(dir, ticket, { now = Date.now() } = {}) {
  if (typeof ticket !== 'string' || !TICKET.test(ticket)) return false;
  const file = path.join(dir, hashOf(ticket));
  const expires = readExpiry(file);
  try {
    fs.unlinkSync(file);
  } catch {
    return false;
  }
  return expires !== null && now < expires && expires <= now + TTL_MS;
}

// True once per handed-over ticket, and only with the value the app bound it to (its file
// unlinked, as redeem).
function redeemHandedOver(dir, value, { now = Date.now() } = {}) {
  if (typeof value !== 'string' || !TICKET.test(value)) return false;
  const file = path.join(dir, `desktop-${hashOf(value)}`);
  const expires = readExpiry(file);
  try {
    fs.unlinkSync(file);
  } catch {
    return false;
  }
  return expires !== null && now < expires && expires <= now + TTL_MS;
}

module.exports = { TTL_MS, MAX_LIVE, ticketDir, ticketDirForState, mint, redeem, redeemHandedOver, sweep };
