// Who a GET /api/auth/auto signs in, for both consoles (the real one's preload, the stand-in).
// Two ways in, each spending one ticket (console-tickets.js):
// - ?ticket=T, as the phone opens it over the mesh network. A local process of another user is
//   refused before the ticket is spent, so an address seen on a command line is no use to them.
// - no ticket: the desktop app handed its ticket over through the user's ticket folder and opened
//   the address without it (a browser in a snap or Flatpak sandbox can open that too). Taken only
//   over a connection whose socket belongs to this user, to the console's loopback name, and not
//   from a navigation another site started.
//
// The connection's other end is looked up in the kernel's socket table (Linux), so without /proc
// only the ticket in the address signs in.
//
// CommonJS so the console preload (ESM) and the stand-in console both load it.

'use strict';

const sockets = require('./socket-table.js');
const tickets = require('./console-tickets.js');

const REFUSED = '自动登录凭证无效、已过期或已使用：请从 Tavelune 重新打开控制台。';
const OTHER_USER = '此登录地址只能由运行 Tavelune 的用户打开。';

// The uid of the local socket at the other end of `socket`; null when the other end is not a
// socket of this machine (a phone over the mesh network) or could not be seen.
function peerUid(socket, table = sockets.readSocketTables()) {
  const ours = sockets.endpoint(socket.localAddress, socket.localPort);
  const theirs = sockets.endpoint(socket.remoteAddress, socket.remotePort);
  if (!ours || !theirs) return null;
  return sockets.peerOwner(table, ours, theirs);
}

function loopbackHost(host, port) {
  const h = String(host || '').toLowerCase();
  return [`localhost:${port}`, `127.0.0.1:${port}`, `[::1]:${port}`].includes(h);
}

// { ok: true } when the request signs in (its ticket is spent then), else { status, text }.
function admit(req, { statePath, port, euid = process.geteuid() }) {
  const ticket = new URL(req.url, 'http://console.invalid').searchParams.get('ticket');
  const dir = tickets.ticketDirForState(statePath);
  const peer = peerUid(req.socket);
  if (ticket !== null) {
    if (peer !== null && peer !== euid) return { status: 403, text: OTHER_USER };
    return tickets.redeem(dir, ticket) ? { ok: true } : { status: 401, text: REFUSED };
  }
  if (peer !== euid) return { status: 403, text: OTHER_USER };
  const site = req.headers['sec-fetch-site'];
  if (!loopbackHost(req.headers.host, port) || (site !== undefined && site !== 'none')) return { status: 401, text: REFUSED };
  return tickets.redeemHandedOver(dir) ? { ok: true } : { status: 401, text: REFUSED };
}

module.exports = { admit, peerUid };
