// The phone reaches the console over the mesh network, so besides the loopback address the
// console also listens on this machine's address in that network. The daemon reports it, and it
// comes and goes as the network is joined and left, so it is asked again every few seconds.
// Connections accepted there are handed to the console's own server.

import net from 'node:net';

import daemon from './daemon-network.js';

const POLL_MS = 10000;

async function virtualIp() {
  return (await daemon.daemonNetwork({ timeoutMs: 3000 }))?.virtualIp ?? null;
}

export function followMeshAddress(server, port) {
  let bound = null; // { ip, listener }
  let tried = null; // the address last tried, so a failure is logged once

  async function check() {
    const ip = await virtualIp();
    if (bound && bound.ip === ip) return;
    if (bound) {
      bound.listener.close();
      console.log(`tavelune: stopped listening on ${bound.ip}:${port}`);
      bound = null;
    }
    if (!ip) return;
    const listener = net.createServer((socket) => server.emit('connection', socket));
    const quiet = tried === ip;
    tried = ip;
    listener.once('error', (e) => {
      // EADDRNOTAVAIL until the network's interface carries the address: try again next round.
      if (!quiet) console.error(`tavelune: cannot listen on ${ip}:${port}: ${e.code || e.message}`);
      if (bound && bound.listener === listener) bound = null;
    });
    listener.listen(port, ip, () => console.log(`tavelune: listening on ${ip}:${port}`));
    bound = { ip, listener };
  }

  const run = () => check().catch((e) => console.error(`tavelune: mesh address: ${e.message}`));
  run();
  setInterval(run, POLL_MS).unref();
}
