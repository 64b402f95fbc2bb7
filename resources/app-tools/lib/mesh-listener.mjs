// The phone reaches the console over the mesh network, so besides the loopback address the
// console also listens on this machine's address in that network. The daemon reports it, and it
// comes and goes as the network is joined and left, so it is asked again every few seconds.
// Connections accepted there are handed to the console's own server.

import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const DAEMON_PORT = 19527;
const POLL_MS = 10000;

function daemonToken() {
  const home = process.env.HOME || os.homedir() || '/';
  for (const file of ['/Library/Application Support/Tavelune/api-token', path.join(home, '.tavelune', 'api-token')]) {
    try {
      const token = fs.readFileSync(file, 'utf8').trim();
      if (token) return token;
    } catch {}
  }
  return null;
}

// The daemon's network.virtualIp, or null (daemon down, no network, not an IPv4 address).
function virtualIp() {
  const token = daemonToken();
  if (!token) return Promise.resolve(null);
  return new Promise((resolve) => {
    const req = http.get(
      { host: '127.0.0.1', port: DAEMON_PORT, path: '/status', timeout: 3000, headers: { Authorization: `Bearer ${token}` } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => {
          try {
            const ip = JSON.parse(text)?.network?.virtualIp;
            resolve(res.statusCode === 200 && net.isIPv4(ip) && ip !== '0.0.0.0' ? ip : null);
          } catch {
            resolve(null);
          }
        });
      },
    );
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
  });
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
