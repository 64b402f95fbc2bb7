// The kernel's table of TCP sockets on Linux: which user listens on a port, which process holds a
// listening socket, and who holds the other end of one connection. Asked of the kernel over
// sock_diag through tavelune-sockets (src/sockets), which answers just the rows asked for; only
// where that program is missing is /proc/net/tcp{,6} read whole. Either reader reports failure
// (TableUnreadable), never an empty table: another user can grow the table past any read limit,
// and "nobody there" must never stand for "could not look". The manager and the console use it before a
// secret goes to a port: the daemon's token only to a listener of root or this user (the rule
// the app's native daemon client follows), the console's credentials only to the console just
// started.

'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const LISTEN = 0x0a;
// Large on a busy machine, but not this large.
const MAX_TABLE = 64 << 20;
const TABLES = ['/proc/net/tcp', '/proc/net/tcp6'];

// Addresses are 32 hex digits in network order; an IPv4 address in its mapped form
// (::ffff:a.b.c.d), so both tables compare alike.
const V4_PREFIX = '00000000000000000000ffff';
const V6_ANY = '0'.repeat(32);
const V4_ANY = `${V4_PREFIX}00000000`;

// The kernel prints each 32-bit word of an address in the machine's byte order.
const littleEndian = os.endianness() === 'LE';
function word(hex) {
  return littleEndian ? hex.match(/../g).reverse().join('') : hex;
}

function parseEndpoint(text) {
  const m = /^([0-9A-Fa-f]{8}|[0-9A-Fa-f]{32}):([0-9A-Fa-f]{1,4})$/.exec(text);
  if (!m) return null;
  const hex = m[1].toLowerCase();
  const address = hex.length === 8 ? V4_PREFIX + word(hex) : hex.match(/.{8}/g).map(word).join('');
  return { address, port: parseInt(m[2], 16) };
}

// The text of one table; the header line and malformed lines are skipped.
function parseSocketTable(text) {
  const out = [];
  for (const line of String(text).split('\n')) {
    const f = line.trim().split(/[ \t]+/);
    if (f.length < 8) continue;
    const local = parseEndpoint(f[1]);
    const remote = parseEndpoint(f[2]);
    const state = /^[0-9A-Fa-f]{1,2}$/.test(f[3]) ? parseInt(f[3], 16) : null;
    const uid = /^\d{1,10}$/.test(f[7]) ? Number(f[7]) : null;
    if (!local || !remote || state === null || uid === null || uid > 0xffffffff) continue;
    const inode = f.length > 9 && /^\d{1,20}$/.test(f[9]) ? f[9].replace(/^0+(?=\d)/, '') : null;
    out.push({ local, remote, listening: state === LISTEN, uid, inode });
  }
  return out;
}

// An address as text (127.0.0.1, ::1, ::ffff:127.0.0.1) and a port, in the table's form.
function endpoint(ip, port) {
  if (net.isIPv4(ip)) {
    return { address: V4_PREFIX + ip.split('.').map((n) => Number(n).toString(16).padStart(2, '0')).join(''), port };
  }
  if (!net.isIPv6(ip)) return null;
  const bare = ip.replace(/%.*$/, '');
  const v4tail = /:(\d+\.\d+\.\d+\.\d+)$/.exec(bare);
  let text = bare;
  if (v4tail) {
    const b = v4tail[1].split('.').map(Number);
    text = `${bare.slice(0, v4tail.index)}:${((b[0] << 8) | b[1]).toString(16)}:${((b[2] << 8) | b[3]).toString(16)}`;
  }
  const [head, tail] = text.split('::');
  const groups = (s) => (s ? s.split(':') : []);
  const h = groups(head);
  const t = tail === undefined ? [] : groups(tail);
  const all = tail === undefined ? h : [...h, ...Array(8 - h.length - t.length).fill('0'), ...t];
  if (all.length !== 8) return null;
  return { address: all.map((g) => g.padStart(4, '0').toLowerCase()).join(''), port };
}

const isMapped = (address) => address.startsWith(V4_PREFIX);
const isUnspecified = (address) => address === V6_ANY || address === V4_ANY;
const same = (a, b) => a.address === b.address && a.port === b.port;

// The listening sockets that take connections to `target`, picked as the kernel picks: a socket
// bound to the address itself wins over any wildcard one, so a wildcard listener beside it never
// sees a connection. Among wildcards, 0.0.0.0 takes IPv4 only and :: takes IPv6, and IPv4 too
// unless it is v6-only, which this table does not say. Where it matters it can be told: a :: socket
// on the same port as a 0.0.0.0 one could only bind if it is v6-only (or shares the port with it
// through SO_REUSEPORT, which needs the same user), so for an IPv4 target the 0.0.0.0 ones take the
// connection. A lone :: is counted for IPv4, which errs on the side of refusing: if it were v6-only
// nobody would have taken the connection at all.
function acceptors(table, target) {
  const here = table.filter((e) => e.listening && e.local.port === target.port);
  const exact = here.filter((e) => e.local.address === target.address);
  if (exact.length) return exact;
  const wild = here.filter((e) => isUnspecified(e.local.address) && (!isMapped(e.local.address) || isMapped(target.address)));
  const v4wild = wild.filter((e) => isMapped(e.local.address));
  return isMapped(target.address) && v4wild.length ? v4wild : wild;
}

function listenerOwners(table, target) {
  return acceptors(table, target).map((e) => e.uid);
}

// The owner of the socket at the other end of a loopback connection whose own end is `ours` and
// whose other end is `theirs`.
function peerOwner(table, ours, theirs) {
  const e = table.find((x) => !x.listening && same(x.local, theirs) && same(x.remote, ours));
  return e ? e.uid : null;
}

class TableUnreadable extends Error {}

// A /proc table, read without blocking and only when it is a regular file; null when tcp6 is
// missing (IPv6 off). Anything else missing, too large or unreadable throws: /proc/net/tcp is
// missing too where /proc shows processes only (ProcSubset=pid).
function readTable(file) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  } catch (e) {
    if (e.code === 'ENOENT' && path.basename(file) === 'tcp6') return null;
    throw new TableUnreadable(`${file}: ${e.code || e.message}`);
  }
  try {
    if (!fs.fstatSync(fd).isFile()) throw new TableUnreadable(`${file} is not a file`);
    const chunks = [];
    let size = 0;
    const buf = Buffer.alloc(1 << 16);
    for (;;) {
      const n = fs.readSync(fd, buf, 0, buf.length, null);
      if (n === 0) break;
      size += n;
      if (size > MAX_TABLE) throw new TableUnreadable(`${file} is larger than ${MAX_TABLE} bytes`);
      chunks.push(Buffer.from(buf.subarray(0, n)));
    }
    return Buffer.concat(chunks).toString('latin1');
  } catch (e) {
    throw e instanceof TableUnreadable ? e : new TableUnreadable(`${file}: ${e.code || e.message}`);
  } finally {
    fs.closeSync(fd);
  }
}

// Both tables of this network namespace, read afresh and whole; throws TableUnreadable.
function readSocketTables(files = TABLES) {
  return files.flatMap((f) => {
    const text = readTable(f);
    return text === null ? [] : parseSocketTable(text);
  });
}

// tavelune-sockets beside the shipped Node.js (TAVELUNE_SOCKETS_HELPER names another, for runs
// from the source tree); null when there is none.
function helperPath() {
  const file = process.env.TAVELUNE_SOCKETS_HELPER || path.join(__dirname, '..', '..', 'runtime', 'bin', 'tavelune-sockets');
  return fs.existsSync(file) ? file : null;
}

const HELPER_LIMITS = { encoding: 'latin1', timeout: 5000, maxBuffer: 64 << 20 };
const unreadable = (e) => new TableUnreadable(`tavelune-sockets: ${String(e.stderr || e.message).trim()}`);
const execFile = promisify(childProcess.execFile);

const listenerQuery = (port) => ['listeners', String(port)];
const connectionQuery = (local, localPort, remote, remotePort) => ['connection', local, String(localPort), remote, String(remotePort)];

// The rows of `queries` (listenerQuery, connectionQuery); throws TableUnreadable. Without the
// helper, the whole /proc table.
function askKernel(queries) {
  const helper = helperPath();
  if (!helper) return readSocketTables();
  try {
    return parseSocketTable(childProcess.execFileSync(helper, queries.flat(), { ...HELPER_LIMITS, stdio: ['ignore', 'pipe', 'pipe'] }));
  } catch (e) {
    throw unreadable(e);
  }
}

// The same without blocking the caller's event loop (the console's).
async function askKernelAsync(queries) {
  const helper = helperPath();
  if (!helper) return readSocketTables();
  try {
    return parseSocketTable((await execFile(helper, queries.flat(), HELPER_LIMITS)).stdout);
  } catch (e) {
    throw unreadable(e);
  }
}

// Whether an address is one of this machine's: a loopback one or one on an interface. A
// connection from such an address comes from a socket in this network namespace, whose owner the
// kernel must be able to name.
function isLocalAddress(ip) {
  const bare = String(ip).replace(/^::ffff:(?=\d+\.\d+\.\d+\.\d+$)/i, '').replace(/%.*$/, '');
  if (net.isIPv4(bare) && bare.startsWith('127.')) return true;
  if (bare === '::1') return true;
  return Object.values(os.networkInterfaces()).flat().some((i) => i && i.address.replace(/%.*$/, '') === bare);
}

// Before the daemon's token goes out over a connected socket (our end `local`, the daemon's
// `server`): null when the program that took it is root's or ours, else why not. The socket that
// accepted this very connection names its acceptor and decides; one that shows as root's may not
// be accepted yet (or be root's daemon), so then the listener that takes the address decides.
function untrustedListener(table, server, local, euid) {
  const trusted = (uid) => uid === 0 || uid === euid;
  if (!server || !local) return { uid: null };
  const peer = peerOwner(table, local, server);
  if (peer !== null && peer !== 0) return trusted(peer) ? null : { uid: peer };
  const owners = listenerOwners(table, server);
  const stranger = owners.find((uid) => !trusted(uid));
  if (stranger !== undefined) return { uid: stranger };
  if (owners.length === 0) return { uid: null };
  return null;
}

// ------------------------------------------------------------------ processes

// A process and everything it started, also what was left behind in its process group when a
// wrapper in between ended (the console is started as a group leader).
function processTree(root, procDir = '/proc') {
  let entries;
  try {
    entries = fs.readdirSync(procDir);
  } catch {
    return new Set([root]);
  }
  const parent = new Map();
  const inGroup = [];
  for (const name of entries) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`${procDir}/${name}/stat`, 'latin1');
    } catch {
      continue;
    }
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const pid = Number(name);
    parent.set(pid, Number(f[1]));
    if (Number(f[2]) === root) inGroup.push(pid);
  }
  const tree = new Set([root, ...inGroup]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parent) {
      if (!tree.has(pid) && tree.has(ppid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return tree;
}

// The inodes of the sockets these processes hold open.
function socketInodes(pids, procDir = '/proc') {
  const out = new Set();
  for (const pid of pids) {
    let fds;
    try {
      fds = fs.readdirSync(`${procDir}/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`${procDir}/${pid}/fd/${fd}`));
        if (m) out.add(m[1]);
      } catch {}
    }
  }
  return out;
}

// Whether every listener that takes connections to each of `targets` is a socket of `inodes`,
// and each target has one. Answers null when so, else the index of the first target that fails
// and the owner of a listener there that is not ours (null when nothing listens there).
function foreignListener(table, targets, inodes) {
  for (const [index, target] of targets.entries()) {
    const found = acceptors(table, target);
    if (found.length === 0) return { index, uid: null };
    const other = found.find((e) => e.inode === null || !inodes.has(e.inode));
    if (other) return { index, uid: other.uid };
  }
  return null;
}

const addressText = (ip, port) => (ip.includes(':') ? `[${ip}]:${port}` : `${ip}:${port}`);

// The one rule for a listener we talk to, report or hand out: whatever takes connections to each
// address ([ip, port]) is a socket that process `pid`, its descendants or its group hold. Answers
// null when so, else the first address that fails and the owner of what takes it there (uid null:
// nothing listens). Only Linux shows the table; elsewhere nothing can be told and null is answered.
// When the table cannot be read the first address fails with `unknown` set: nothing is held
// that cannot be seen.
function notHeldBy(pid, addresses, { table, procDir } = {}) {
  if (!table && process.platform !== 'linux') return null;
  const inodes = pid ? socketInodes(processTree(pid, procDir), procDir) : new Set();
  let rows = table;
  if (!rows) {
    try {
      rows = askKernel([...new Set(addresses.map(([, port]) => port))].map(listenerQuery));
    } catch {
      return { address: addressText(...addresses[0]), uid: null, unknown: true };
    }
  }
  const verdict = foreignListener(rows, addresses.map(([ip, port]) => endpoint(ip, port)), inodes);
  if (!verdict) return null;
  const [ip, port] = addresses[verdict.index];
  return { address: addressText(ip, port), uid: verdict.uid };
}

module.exports = {
  TableUnreadable,
  askKernel,
  askKernelAsync,
  listenerQuery,
  connectionQuery,
  isLocalAddress,
  addressText,
  notHeldBy,
  acceptors,
  parseSocketTable,
  endpoint,
  listenerOwners,
  peerOwner,
  readSocketTables,
  untrustedListener,
  processTree,
  socketInodes,
  foreignListener,
};
