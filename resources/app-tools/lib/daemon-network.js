// This machine's place in the mesh network as the daemon reports it (GET /status with the
// daemon's bearer token): the network's name and this machine's virtual address. Used by the
// manager's `config` and by the console's mesh listener.

'use strict';

const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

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

// Only an address a browser can be sent to.
function usableIp(value) {
  return net.isIPv4(value) && value !== '0.0.0.0' ? value : null;
}

function usableName(value) {
  return typeof value === 'string' && value !== '' && value.length <= MAX_NAME ? value : null;
}

// { name, virtualIp } (each null when the daemon has none), or null when the daemon did not
// answer with a network: not installed, not running, no token, or no network configured.
function daemonNetwork({ timeoutMs = 1500 } = {}) {
  const token = daemonToken();
  if (!token) return Promise.resolve(null);
  return new Promise((resolve) => {
    let settled = false;
    const done = (value) => {
      if (!settled) {
        settled = true;
        resolve(value);
      }
    };
    const req = http.get(
      { host: '127.0.0.1', port: DAEMON_PORT, path: '/status', timeout: timeoutMs, headers: { Authorization: `Bearer ${token}` } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => {
          text += c;
          if (text.length > MAX_ANSWER) req.destroy();
        });
        res.on('end', () => {
          if (res.statusCode !== 200) return done(null);
          try {
            const network = JSON.parse(text)?.network;
            if (!network || typeof network !== 'object') return done(null);
            done({ name: usableName(network.name), virtualIp: usableIp(network.virtualIp) });
          } catch {
            done(null);
          }
        });
        res.on('error', () => done(null));
        res.on('close', () => done(null));
      },
    );
    const timer = setTimeout(() => req.destroy(), timeoutMs);
    req.on('close', () => clearTimeout(timer));
    req.on('timeout', () => req.destroy());
    req.on('error', () => done(null));
  });
}

module.exports = { daemonNetwork, DAEMON_PORT };
