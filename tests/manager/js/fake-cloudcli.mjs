// Stands in for the published console's server/cli.js in the manager's tests: the same
// environment (PORT, DATABASE_PATH, JWT_SECRET), listening on 0.0.0.0 as the package does,
// /health, /api/auth/status, register, login and /api/auth/user (its tokens are HS256 JWTs signed
// with JWT_SECRET and no expiry, as the package's are). Reports what it saw in $FAKE_REPORT. Routes
// read the target as the package's router (Express 4) does: url.parse's path (so an absolute-form
// target or one with a fragment reaches its route), case-insensitive, one trailing slash allowed.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { parse } from 'node:url';

const seenAtLoad = { jwtSecret: process.env.JWT_SECRET ?? null, platform: process.env.VITE_IS_PLATFORM ?? null, apiKey: process.env.API_KEY ?? null };
const db = process.env.DATABASE_PATH;
const users = () => (fs.existsSync(db) ? JSON.parse(fs.readFileSync(db, 'utf8')) : []);

const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const signature = (text) => crypto.createHmac('sha256', seenAtLoad.jwtSecret).update(text).digest('base64url');
function sign(username) {
  const text = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64({ userId: 1, username, iat: Math.floor(Date.now() / 1000) })}`;
  return `${text}.${signature(text)}`;
}
function verified(token) {
  const [head, payload, sig] = String(token).split('.');
  if (!sig || signature(`${head}.${payload}`) !== sig) return null;
  return JSON.parse(Buffer.from(payload, 'base64url').toString('utf8'));
}

function body(req) {
  return new Promise((resolve) => {
    let text = '';
    req.on('data', (c) => (text += c));
    req.on('end', () => resolve(text ? JSON.parse(text) : {}));
  });
}

function routeOf(target) {
  const path = parse(target).pathname ?? '';
  return /^\/api\/auth\/register\/?$/i.test(path) ? '/api/auth/register'
    : /^\/api\/auth\/login\/?$/i.test(path) ? '/api/auth/login'
    : /^\/api\/auth\/status\/?$/i.test(path) ? '/api/auth/status'
    : /^\/api\/auth\/user\/?$/i.test(path) ? '/api/auth/user'
    : /^\/health\/?$/i.test(path) ? '/health' : path;
}

const server = http.createServer(async (req, res) => {
  const route = routeOf(req.url);
  const json = (status, value) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(value));
  };
  if (route === '/health') return json(200, { status: 'ok' });
  if (route === '/api/auth/status') return json(200, { needsSetup: users().length === 0 });
  if (route === '/api/auth/register' && req.method === 'POST') {
    const { username, password } = await body(req);
    if (users().length) return json(403, { error: 'User already exists' });
    fs.writeFileSync(db, JSON.stringify([{ username, password }]));
    return json(200, { token: `token-for-${username}` });
  }
  if (route === '/api/auth/login' && req.method === 'POST') {
    const { username, password } = await body(req);
    const ok = users().some((u) => u.username === username && u.password === password);
    return ok ? json(200, { token: sign(username) }) : json(401, { error: 'Invalid' });
  }
  if (route === '/api/auth/user') {
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    const claims = bearer ? verified(bearer[1]) : null;
    return claims ? json(200, { user: { id: claims.userId, username: claims.username } }) : json(403, { error: 'Invalid token' });
  }
  json(404, { error: 'not found' });
});

// FAKE_CLOUDCLI_GATE=FILE: says it is loading (FILE.waiting), then listens once FILE exists, so a
// test can take the port while the console loads. A listen that fails then ends the process only
// after a while, so the test sees the other program answer while this one is still alive (as a
// console slow to give up would), rather than racing the manager's health probe against the exit.
const gate = process.env.FAKE_CLOUDCLI_GATE;
server.on('error', (e) => {
  console.error(e.message);
  setTimeout(() => process.exit(1), gate ? 3000 : 0);
});
if (gate) {
  fs.writeFileSync(`${gate}.waiting`, String(process.pid));
  while (!fs.existsSync(gate)) await new Promise((resolve) => setTimeout(resolve, 20));
}

// FAKE_CLOUDCLI_LINGER_MS: on SIGTERM the console closes its port and its command line loses the
// manager's marker at once (as a process that has ended and waits to be reaped shows none), but
// the process lives on that long.
const linger = Number(process.env.FAKE_CLOUDCLI_LINGER_MS || 0);
if (linger) {
  process.on('SIGTERM', () => {
    process.title = 'fake-cloudcli ending';
    server.close();
    server.closeAllConnections();
    setTimeout(() => process.exit(0), linger);
  });
}

server.listen(process.env.PORT || 3001, '0.0.0.0', () => {
  fs.writeFileSync(process.env.FAKE_REPORT, JSON.stringify({
    ...seenAtLoad,
    address: server.address().address,
    jwtSecretAfterListen: process.env.JWT_SECRET ?? null,
    argv: process.argv.slice(2),
  }));
});
