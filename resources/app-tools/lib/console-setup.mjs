// The console's administrator is registered before anyone else can talk to the console: the
// loopback and mesh listeners are bound (so nobody else can hold those addresses) but every
// connection they accept waits, while the console registers the manager's administrator over a
// private socket (a 0700 folder of this user's). Only then are the waiting connections served. A
// console that cannot be set up ends, so none is left running for whoever comes first.

import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { SETUP_HEADER } from './console-auth.mjs';

// The manager reads this line in the console's log: this start registered the administrator.
export const REGISTERED_LINE = 'tavelune: registered the administrator';
export const SETUP_FAILED_LINE = 'tavelune: set-up failed';

// Connections the server accepts from now on are held until open(); deliver() hands one to the
// server's HTTP side at once.
export function holdConnections(server) {
  const handlers = server.listeners('connection');
  server.removeAllListeners('connection');
  let held = [];
  const deliver = (socket) => {
    for (const handler of handlers) handler.call(server, socket);
  };
  server.on('connection', (socket) => {
    if (held === null) return deliver(socket);
    held.push(socket);
    socket.once('close', () => held && (held = held.filter((s) => s !== socket)));
  });
  return {
    deliver,
    open() {
      const waiting = held;
      held = null;
      for (const socket of waiting) if (!socket.destroyed) deliver(socket);
    },
  };
}

function ask(socketPath, method, target, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? '' : JSON.stringify(body);
    const req = http.request(
      { socketPath, method, path: target, timeout: 60000,
        headers: { Host: 'localhost', 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload), ...headers } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => {
          let value = null;
          try {
            value = JSON.parse(text);
          } catch {}
          resolve({ status: res.statusCode, value });
        });
      },
    );
    req.on('timeout', () => req.destroy(new Error(`${target}: no answer`)));
    req.on('error', reject);
    req.end(payload);
  });
}

// Registers state's administrator when the console has none. Resolves true when it registered,
// false when the console already had one; rejects with the reason otherwise.
export async function registerPrivately(gate, state) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelune-setup-'));
  const socketPath = path.join(dir, 's');
  const listener = net.createServer((socket) => gate.deliver(socket));
  try {
    await new Promise((resolve, reject) => {
      listener.once('error', reject);
      listener.listen(socketPath, resolve);
    });
    const status = await ask(socketPath, 'GET', '/api/auth/status');
    if (status.status !== 200 || typeof status.value?.needsSetup !== 'boolean') {
      throw new Error(`/api/auth/status answered ${status.status}`);
    }
    if (!status.value.needsSetup) return false;
    const answer = await ask(socketPath, 'POST', '/api/auth/register',
      { username: state.adminUser, password: state.adminPassword }, { [SETUP_HEADER]: state.setupKey });
    if (answer.status !== 200) throw new Error(`register answered ${answer.status}`);
    return true;
  } finally {
    listener.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
