// The phone reaches the console over the mesh network, so besides the loopback address the
// console also listens on this machine's address in that network. The daemon reports it, and it
// comes and goes as the network is joined and left, so it is asked again every few seconds.
// Connections accepted there are handed to the console's own server.

import net from 'node:net';

import daemon from './daemon-network.js';

const POLL_MS = 10000;

// A listener on the daemon's port that is not root's or ours gets no token, and its answer
// picks no address; said once per run of refusals. Undefined when the daemon gave no answer (down,
// refused, timed out): nothing is known then, and nothing changes.
let refused = null;
async function virtualIp() {
  let why = null;
  const network = await daemon.daemonNetwork({ timeoutMs: 3000, onRefusal: (text) => (why = text) });
  if (why && why !== refused) console.error(`tavelune: daemon: ${why}`);
  refused = why;
  return network === null ? undefined : network.virtualIp;
}

// A browser sent to "localhost" may try ::1 first, so the console holds [::1] on its port as
// well, before it listens on 127.0.0.1: once the manager sees it answer, nobody else can hold
// either. Another program on [::1]:PORT ends the console (the manager reports the port taken);
// without an IPv6 loopback (no ::1, or IPv6 off) nobody can listen there, and 127.0.0.1 alone
// serves.
export function holdIpv6Loopback(server, port, then) {
  const listener = net.createServer((socket) => server.emit('connection', socket));
  listener.once('error', (e) => {
    if (e.code === 'EADDRNOTAVAIL' || e.code === 'EAFNOSUPPORT') {
      console.log(`tavelune: no IPv6 loopback here (${e.code}); listening on 127.0.0.1 only`);
      return then();
    }
    console.error(`tavelune: cannot listen on [::1]:${port}: ${e.code || e.message}`);
    process.exit(1);
  });
  listener.listen({ port, host: '::1', ipv6Only: true }, () => {
    server.once('close', () => listener.close());
    then();
  });
}

// The address is held for as long as the daemon reports it: a poll that gets no answer keeps it
// (a gap would let another user bind it), and only an answer with another address, or none, lets
// it go. An address it cannot bind (taken, or not on an interface yet) is tried again every poll;
// the manager reports it from the socket table (console-listeners.js), so no ticket goes with it.
export function followMeshAddress(server, port) {
  let bound = null; // { ip, listener }
  let failed = null; // the last failure said, so each is logged once

  async function check() {
    const ip = await virtualIp();
    if (ip === undefined || (bound && bound.ip === ip)) return;
    if (bound) {
      bound.listener.close();
      console.log(`tavelune: stopped listening on ${bound.ip}:${port}`);
      bound = null;
    }
    if (!ip) return;
    const listener = net.createServer((socket) => server.emit('connection', socket));
    const mine = { ip, listener };
    listener.once('error', (e) => {
      // EADDRNOTAVAIL until the network's interface carries the address; EADDRINUSE when another
      // program holds it.
      const said = `${ip} ${e.code || e.message}`;
      if (said !== failed) console.error(`tavelune: cannot listen on ${ip}:${port}: ${e.code || e.message}`);
      failed = said;
      if (bound === mine) bound = null;
    });
    listener.listen(port, ip, () => {
      failed = null;
      console.log(`tavelune: listening on ${ip}:${port}`);
    });
    bound = mine;
  }

  const run = () => check().catch((e) => console.error(`tavelune: mesh address: ${e.message}`));
  run();
  setInterval(run, POLL_MS).unref();
}
