// Stand-in CloudCLI console, started detached by cloudcli-manager.js:
//   node server.js --tavelune-console PORT
// Serves a page, answers /health, and signs a browser in at /api/auth/auto (with a ticket the
// manager minted, or one the desktop app handed over: console-signin.js), as the real console does.

'use strict';

const http = require('node:http');
const crypto = require('node:crypto');
const os = require('node:os');
const path = require('node:path');

const signin = require('../../resources/app-tools/lib/console-signin.js');

const sessions = new Set();

function stateFile() {
  return process.env.TAVELUNE_CONSOLE_STATE || path.join(os.homedir(), '.tavelune', 'cloudcli.json');
}

function sessionOf(req) {
  for (const part of (req.headers.cookie || '').split(';')) {
    const [name, ...value] = part.trim().split('=');
    if (name === 'tvl_console' && sessions.has(value.join('='))) return true;
  }
  return false;
}

function page(title, text) {
  return `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>${title}</title></head>` +
    `<body><h1>${title}</h1><p>${text}</p></body></html>`;
}

function send(res, status, type, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...headers });
  res.end(body);
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://console.invalid');
  if (req.method !== 'GET' && req.method !== 'HEAD') return send(res, 405, 'text/plain; charset=utf-8', '不支持的请求\n');
  if (url.pathname === '/health') {
    return send(res, 200, 'application/json', JSON.stringify({ ok: true, service: 'tavelune-console' }));
  }
  if (url.pathname === '/api/auth/auto') {
    // A HEAD (a link preview, a prober) must not use up the ticket.
    if (req.method !== 'GET') return send(res, 405, 'text/plain; charset=utf-8', '不支持的请求\n', { Allow: 'GET' });
    const admitted = await signin.admit(req, { statePath: stateFile(), port: req.socket.localPort });
    if (!admitted.ok) return send(res, admitted.status, 'text/plain; charset=utf-8', `${admitted.text}\n`);
    const sid = crypto.randomBytes(24).toString('base64url');
    sessions.add(sid);
    return send(res, 302, 'text/plain; charset=utf-8', '', {
      'Set-Cookie': `tvl_console=${sid}; HttpOnly; SameSite=Lax; Path=/`,
      Location: '/',
    });
  }
  if (url.pathname === '/') {
    return sessionOf(req)
      ? send(res, 200, 'text/html; charset=utf-8', page('CloudCLI', '已登录。这是 Tavelune 的替身控制台。'))
      : send(res, 200, 'text/html; charset=utf-8', page('CloudCLI', '未登录：请从 Tavelune 打开控制台地址。'));
  }
  return send(res, 404, 'text/plain; charset=utf-8', '未找到\n');
}

function main() {
  const port = Number(process.argv[3]);
  // Loopback only, so the demo console is not open to the LAN (TAVELUNE_CONSOLE_HOST widens it).
  const host = process.env.TAVELUNE_CONSOLE_HOST || '127.0.0.1';
  const server = http.createServer(handle);
  server.on('error', (e) => {
    console.error(`console: ${e.code || e.message} on port ${port}`);
    process.exit(1);
  });
  // "localhost" may reach [::1] first: hold it too, before 127.0.0.1 answers, unless IPv6 is off.
  const v6 = http.createServer(handle);
  const v4 = () => server.listen(port, host, () => console.error(`console: listening on ${host}:${port} (pid ${process.pid})`));
  v6.on('error', (e) => (/^(EADDRNOTAVAIL|EAFNOSUPPORT)$/.test(e.code) ? v4() : server.emit('error', e)));
  if (host.includes(':')) v4();
  else v6.listen({ port, host: '::1', ipv6Only: true }, v4);
  const quit = () => {
    server.close(() => process.exit(0));
    if (server.closeAllConnections) server.closeAllConnections();
    setTimeout(() => process.exit(0), 500).unref();
  };
  process.on('SIGTERM', quit);
  process.on('SIGINT', quit);
}

main();
