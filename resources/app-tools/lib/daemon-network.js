// This machine's place in the mesh network as the daemon reports it (GET /status with the
// daemon's bearer token): the network's name and this machine's virtual address. Used by the
// manager's `config` and by the console's mesh listener.

'use strict';

const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const { untrustedDaemon } = require('./failure.js');
const sockets = require('./socket-table.js');

const DAEMON_PORT = 19527;
const MAX_ANSWER = 1024 * 1024;
const MAX_NAME = 256;

// The same token files, in the same order, as the app's daemon client.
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

// Only an address the console may also listen on: one IPv4 unicast address, never a wildcard
// (0.0.0.0 would open it to every network), multicast, reserved or broadcast.
function usableIp(value) {
  if (typeof value !== 'string' || !net.isIPv4(value)) return null;
  const first = Number(value.split('.')[0]);
  return first === 0 || first >= 224 ? null : value;
}

function usableName(value) {
  return typeof value === 'string' && value !== '' && value.length <= MAX_NAME ? value : null;
}

// Before the token leaves: the program that took the connection must be root's or ours, as the
// app's own daemon client requires. The kernel is asked on Linux (a table it cannot give is a
// refusal); elsewhere there is none to ask and the token goes as before.
async function refusal(socket) {
  if (process.platform !== 'linux') return null;
  let rows;
  try {
    rows = await sockets.askKernelAsync([
      sockets.listenerQuery(socket.remotePort),
      sockets.connectionQuery(socket.remoteAddress, socket.remotePort, socket.localAddress, socket.localPort),
    ]);
  } catch {
    return untrustedDaemon(socket.remotePort, null);
  }
  const verdict = sockets.untrustedListener(
    rows,
    sockets.endpoint(socket.remoteAddress, socket.remotePort),
    sockets.endpoint(socket.localAddress, socket.localPort),
    process.geteuid(),
  );
  return verdict && untrustedDaemon(socket.remotePort, verdict.uid);
}

// { name, virtualIp } (each null when the daemon has none, both when it has no network), or null
// when the daemon gave no answer: not installed, not running, no token, a broken answer, or a
// listener on its port that is not trusted (onRefusal hears why; it gets no token and its answer
// is not read).
function daemonNetwork({ timeoutMs = 1500, onRefusal = () => {}, port = DAEMON_PORT } = {}) {
  const token = daemonToken();
  if (!token) return Promise.resolve(null);
  return new Promise((resolve) => {
    let settled = false;
    const socket = net.connect({ host: '127.0.0.1', port });
    const timer = setTimeout(() => socket.destroy(), timeoutMs);
    const done = (value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.destroy();
      resolve(value);
    };
    socket.on('error', () => done(null));
    // Once the request is made, its own events settle it (the answer ends before they close).
    let asked = false;
    socket.on('close', () => asked || done(null));
    socket.once('connect', async () => {
      const why = await refusal(socket);
      if (settled) return;
      if (why) {
        onRefusal(why);
        return done(null);
      }
      let req;
      try {
        req = http.request({
          createConnection: () => socket,
          host: '127.0.0.1',
          port,
          path: '/status',
          headers: { Authorization: `Bearer ${token}` },
        });
      } catch {
        return done(null); // a token that is no header value
      }
      asked = true;
      req.on('error', () => done(null));
      req.on('close', () => setImmediate(() => done(null)));
      req.on('response', (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => {
          text += c;
          if (text.length > MAX_ANSWER) done(null);
        });
        res.on('end', () => {
          if (res.statusCode !== 200) return done(null);
          try {
            const network = JSON.parse(text)?.network;
            if (!network || typeof network !== 'object') return done({ name: null, virtualIp: null });
            done({ name: usableName(network.name), virtualIp: usableIp(network.virtualIp) });
          } catch {
            done(null);
          }
        });
        res.on('error', () => done(null));
        res.on('close', () => done(null));
      });
      req.end();
    });
  });
}

module.exports = { daemonNetwork, usableIp, DAEMON_PORT };
