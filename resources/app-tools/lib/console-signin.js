// Who a GET /api/auth/auto signs in, for both consoles (the real one's preload, the stand-in).
// Two ways in, each spending one ticket (console-tickets.js):
// - ?ticket=T, as the phone opens it over the mesh network. A local process of another user is
//   refused before the ticket is spent, so an address seen on a command line is no use to them.
// - ?handover=V: the desktop app handed its ticket over through the user's ticket folder, bound
//   to the random V it put in the address it opened (a browser in a snap or Flatpak sandbox can
//   open that too). Taken only over a connection whose socket belongs to this user, to the
//   console's loopback name, not from a navigation another site started, and only with that V:
//   a navigation the browser starts itself that some other local site redirects here carries
//   no V.
//
// The connection's other end is asked of the kernel (socket-table.js). A connection from an
// address of this machine whose owner cannot be told is refused, never taken for the phone's.
// Without the Linux socket table only the ticket in the address signs in.
//
// CommonJS so the console preload (ESM) and the stand-in console both load it.

'use strict';

const sockets = require('./socket-table.js');
const tickets = require('./console-tickets.js');

const REFUSED = '自动登录凭证无效、已过期或已使用：请从 Tavelune 重新打开控制台。';
const OTHER_USER = '此登录地址只能由运行 Tavelune 的用户打开。';
const UNKNOWN_PEER = '无法确认此连接来自哪个用户，未登录：请稍后从 Tavelune 重新打开控制台。';

// { uid } of the socket at the other end of `socket`, uid null when no socket of this machine
// holds it (the phone over the mesh network); null when that cannot be told.
async function peerOf(socket, ask = sockets.askKernelAsync) {
  if (process.platform !== 'linux') return { uid: null };
  const ours = sockets.endpoint(socket.localAddress, socket.localPort);
  const theirs = sockets.endpoint(socket.remoteAddress, socket.remotePort);
  if (!ours || !theirs) return null;
  let rows;
  try {
    rows = await ask([sockets.connectionQuery(socket.remoteAddress, socket.remotePort, socket.localAddress, socket.localPort)]);
  } catch {
    return null;
  }
  const uid = sockets.peerOwner(rows, ours, theirs);
  if (uid === null && sockets.isLocalAddress(socket.remoteAddress)) return null;
  return { uid };
}

function loopbackHost(host, port) {
  const h = String(host || '').toLowerCase();
  return [`localhost:${port}`, `127.0.0.1:${port}`, `[::1]:${port}`].includes(h);
}

// { ok: true } when the request signs in (its ticket is spent then), else { status, text }.
async function admit(req, { statePath, port, euid = process.geteuid() }) {
  const query = new URL(req.url, 'http://console.invalid').searchParams;
  const ticket = query.get('ticket');
  const dir = tickets.ticketDirForState(statePath);
  const peer = await peerOf(req.socket);
  if (peer === null) return { status: 403, text: UNKNOWN_PEER };
  if (ticket !== null) {
    if (peer.uid !== null && peer.uid !== euid) return { status: 403, text: OTHER_USER };
    return tickets.redeem(dir, ticket) ? { ok: true } : { status: 401, text: REFUSED };
  }
  if (peer.uid !== euid) return { status: 403, text: OTHER_USER };
  const site = req.headers['sec-fetch-site'];
  if (!loopbackHost(req.headers.host, port) || (site !== undefined && site !== 'none')) return { status: 401, text: REFUSED };
  return tickets.redeemHandedOver(dir, query.get('handover')) ? { ok: true } : { status: 401, text: REFUSED };
}

module.exports = { admit, peerOf };
