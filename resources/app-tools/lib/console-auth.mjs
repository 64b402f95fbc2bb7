// The console's sign-in paths that Tavelune adds or guards (see console-preload.mjs):
// - GET /api/auth/auto?ticket=T, or without a ticket from the desktop app's browser (who may:
//   console-signin.js): signs in as the administrator through the console's own login and hands
//   the browser its token the way the console keeps it (localStorage 'auth-token'), then goes to
//   the console's start page;
// - POST /api/auth/register: only with the manager's setup key, so nobody who reaches the
//   console before the manager has set it up can claim it;
// - any request whose target is not a plain path: 400, before the console's router reads it.

import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';

import signin from './console-signin.js';

export const SETUP_HEADER = 'x-tavelune-setup';

export function readState(file) {
  try {
    const value = JSON.parse(fs.readFileSync(file, 'utf8'));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function sameSecret(given, expected) {
  if (typeof given !== 'string' || typeof expected !== 'string' || expected === '') return false;
  const a = crypto.createHash('sha256').update(given).digest();
  const b = crypto.createHash('sha256').update(expected).digest();
  return crypto.timingSafeEqual(a, b);
}

// A browser sends an origin-form target: "/" then printable ASCII, no fragment. Anything else
// (absolute form "http://x/…", "#…", "\\", white space, other bytes) the console's router reads
// differently from a plain text comparison, so it never gets that far.
const PLAIN_TARGET = /^\/[\x21-\x22\x24-\x5b\x5d-\x7e]*$/;

// The path as the console's router would match it (case-insensitive, trailing slashes ignored),
// read more widely still (percent-decoded, repeated slashes as one); null when the target is not
// a plain origin-form one.
export function routePath(target) {
  if (typeof target !== 'string' || !PLAIN_TARGET.test(target)) return null;
  let path = target.split('?')[0];
  try {
    path = decodeURIComponent(path);
  } catch {}
  return path.toLowerCase().replace(/\/{2,}/g, '/').replace(/(.)\/+$/, '$1');
}

function json(res, status, value) {
  res.writeHead(status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
  res.end(JSON.stringify(value));
}

// Answers true when the request was ours to answer.
export function handleTavelunePaths(req, res, ctx) {
  const path = routePath(req.url);
  if (path === null) {
    json(res, 400, { error: 'Request target not accepted.' });
    return true;
  }
  if (path === '/api/auth/auto') {
    // Only a browser's GET spends the ticket; a HEAD from a link preview or prober must not.
    if (req.method !== 'GET') {
      res.setHeader('Allow', 'GET');
      page(res, 405, '请在浏览器中打开控制台地址。');
      return true;
    }
    signIn(req, res, ctx).catch((e) => {
      console.error(`tavelune: ticket sign-in failed: ${e.message}`);
      if (!res.headersSent) page(res, 500, '控制台登录失败：请在 Tavelune 中重新启动 CloudCLI。');
    });
    return true;
  }
  if (path === '/api/auth/register' && req.method === 'POST') {
    const state = readState(ctx.statePath);
    if (state && sameSecret(req.headers[SETUP_HEADER], state.setupKey)) return false;
    json(res, 403, { error: 'This console is set up by Tavelune.' });
    return true;
  }
  return false;
}

// Our paths answered (and the guard applied) before the console's own request handlers.
export function guardRequests(server, ctx) {
  const original = server.listeners('request');
  server.removeAllListeners('request');
  server.on('request', (req, res) => {
    if (handleTavelunePaths(req, res, ctx)) return;
    for (const listener of original) listener.call(server, req, res);
  });
}

async function signIn(req, res, ctx) {
  const admitted = await signin.admit(req, ctx);
  if (!admitted.ok) return page(res, admitted.status, admitted.text);
  const state = readState(ctx.statePath);
  if (!state) return page(res, 500, '控制台登录失败：请在 Tavelune 中重新启动 CloudCLI。');
  const token = await login(ctx.port, state.adminUser, state.adminPassword);
  if (!token) return page(res, 502, '控制台登录失败：请在 Tavelune 中重新启动 CloudCLI。');
  // A JWT is base64url and dots; escaping "<" keeps any text from closing the script.
  const script = `localStorage.setItem('auth-token', ${JSON.stringify(token).replace(/</g, '\\u003c')});location.replace('/');`;
  const hash = crypto.createHash('sha256').update(script).digest('base64');
  res.writeHead(200, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cache-Control': 'no-store',
    'Referrer-Policy': 'no-referrer',
    'Content-Security-Policy': `default-src 'none'; script-src 'sha256-${hash}'`,
  });
  res.end(`<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>CloudCLI</title></head>` +
    `<body><p>正在登录…</p><script>${script}</script></body></html>`);
}

function page(res, status, text) {
  res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cache-Control': 'no-store',
    'Referrer-Policy': 'no-referrer',
    'Content-Security-Policy': "default-src 'none'",
  });
  res.end(`<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>CloudCLI</title></head>` +
    `<body><p>${text}</p></body></html>`);
}

// The console's own POST /api/auth/login: its token, or null.
function login(port, username, password) {
  if (typeof username !== 'string' || typeof password !== 'string') return Promise.resolve(null);
  const body = JSON.stringify({ username, password });
  return new Promise((resolve) => {
    const req = http.request(
      { host: '127.0.0.1', port, method: 'POST', path: '/api/auth/login', timeout: 15000,
        headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (c) => (text += c));
        res.on('end', () => {
          try {
            const token = JSON.parse(text).token;
            resolve(res.statusCode === 200 && typeof token === 'string' ? token : null);
          } catch {
            resolve(null);
          }
        });
      },
    );
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(null));
    req.end(body);
  });
}
