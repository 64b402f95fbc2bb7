// Whether the console the manager started is what takes connections on its addresses: 127.0.0.1
// and [::1] on its port, and this machine's address in the mesh network, where the phone reaches
// it. A secret (the administrator password, a sign-in ticket) goes to an address only when so;
// start, status and config all ask here, and socket-table.js holds the rule itself.

'use strict';

const net = require('node:net');

const sockets = require('./socket-table.js');
const { meshNotHeld } = require('./failure.js');

// Whether this machine has an IPv6 loopback: without one nobody can listen on [::1].
function ipv6Loopback() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', (e) => resolve(e.code !== 'EADDRNOTAVAIL' && e.code !== 'EAFNOSUPPORT'));
    probe.listen({ port: 0, host: '::1', ipv6Only: true }, () => probe.close(() => resolve(true)));
  });
}

// Null when every socket taking connections to the console's port on 127.0.0.1 (and on [::1]
// where there is one) belongs to process `pid` or one it started; else the address that failed
// and the owner of what takes it (uid null: nothing listens there).
async function loopbackNotHeld(pid, port) {
  if (process.platform !== 'linux') return null;
  const addresses = [['127.0.0.1', port]];
  if (await ipv6Loopback()) addresses.push(['::1', port]);
  return sockets.notHeldBy(pid, addresses);
}

// Healthy, as status and config say it: the console process the manager started (`pid`) runs and
// answers on its port through its own listeners. Something else answering there (the console
// stopped, another program in its place) is not our console, however it answers.
async function consoleHealthy(kind, pid, port) {
  return pid !== null && (await kind.healthy(port)) && (await loopbackNotHeld(pid, port)) === null;
}

// The mesh address as the panel may offer it: `held` only when the console process `pid` takes
// its connections (then a ticket may go with it); otherwise `takenBy` names the owner of another
// listener there, and `problem` says why not, when there is something to say. Null when there is no mesh address.
function meshListener(pid, virtualIp, port) {
  if (typeof virtualIp !== 'string' || !net.isIPv4(virtualIp)) return null;
  const address = sockets.addressText(virtualIp, port);
  const verdict = sockets.notHeldBy(pid, [[virtualIp, port]]);
  const held = pid !== null && verdict === null;
  const takenBy = held || !verdict ? null : verdict.uid;
  const problem = held || !verdict || (pid === null && takenBy === null && !verdict.unknown) ? null
    : meshNotHeld(address, takenBy, verdict.unknown);
  return { virtualIp, address, held, takenBy, problem };
}

module.exports = { ipv6Loopback, loopbackNotHeld, consoleHealthy, meshListener };
