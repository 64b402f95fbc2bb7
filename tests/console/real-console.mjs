// The real CloudCLI console end to end, in a temp HOME (not part of `make test`: the install
// downloads 300+ MB and compiles native modules for minutes). `make test-console` runs it:
// an install killed mid-way is redone → install + start → healthy → the administrator was
// registered → the ticket address signs a browser in → after a data reset, a start raced by
// register requests in every spelling is still set up by us → no spelling gets past the register
// guard to the console's own router → stop, then prints install time, start time, idle RSS and
// the install folder's size.
//   TAVELUNE_BUILD_DIR=build node tests/console/real-console.mjs
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = path.resolve(root, process.env.TAVELUNE_BUILD_DIR || 'build');
const invoke = path.join(build, 'tavelune-invoke');
const node = path.join(build, 'resources', 'runtime', 'bin', 'node');
const manager = path.join(build, 'resources', 'app-tools', 'cloudcli-manager.js');
for (const f of [invoke, node, manager]) if (!fs.existsSync(f)) throw new Error(`${f} is missing: run make build first`);

const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => {
    const { port: free } = s.address();
    s.close(() => resolve(free));
  });
});
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tavelune-console-'));
const env = {
  ...process.env,
  HOME: home,
  TAVELUNE_CONSOLE: 'cloudcli',
  TAVELUNE_CONSOLE_PORT: String(port),
  // Downloads are kept between runs; the install itself goes into the temp HOME.
  npm_config_cache: process.env.npm_config_cache || path.join(build, 'console-npm-cache'),
};

function call(name, args = {}) {
  const r = spawnSync(invoke, [name, JSON.stringify(args)], { env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${name}: ${r.stderr.trim()}`);
  return JSON.parse(r.stdout);
}

// The manager itself for the install, so its progress lines show as they come. With `killAt`
// it is SIGKILLed once a progress line holds that text; answers null then.
function managerStart({ killAt } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(node, [manager, 'start'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    let pending = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (c) => {
      out += c;
      pending += c;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        console.log(`  manager: ${line}`);
        if (killAt && line.includes(killAt)) killOnceBuilding(child);
      }
    });
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      if (killAt && signal === 'SIGKILL') return resolve(null);
      const answer = JSON.parse(out.trim().split('\n').at(-1));
      code === 0 ? resolve(answer) : reject(new Error(`start failed: ${JSON.stringify(answer)}`));
    });
  });
}

const jobFile = path.join(home, '.tavelune', 'cloudcli.staging', '.tavelune-install-job.json');

const compiling = () => {
  try {
    const job = JSON.parse(fs.readFileSync(jobFile, 'utf8'));
    return job.step === 'native' && job.pids.length > 0 ? job : null;
  } catch {
    return null;
  }
};

// Killed a few seconds into the step that runs when the line came (its job file names it then).
async function killOnceBuilding(child) {
  while (!compiling()) await new Promise((r) => setTimeout(r, 100));
  await new Promise((r) => setTimeout(r, 3000));
  child.kill('SIGKILL');
}

function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

// Raw requests, so a target goes out exactly as written: POST target → status (0: no answer).
function rawPost(p, target, body, headers = {}) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port: p });
    let text = '';
    const extra = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
    s.on('connect', () => s.write(`POST ${target} HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\nContent-Type: application/json\r\n` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n${extra}Connection: close\r\n\r\n${body}`));
    s.on('data', (d) => (text += d));
    s.on('error', () => resolve(0));
    s.on('close', () => resolve(Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0)));
  });
}

const SPELLINGS = ['http://x/api/auth/register', '/api/auth/register#x', 'http://x/API/auth/register/#x', '/api/auth/register',
  '//api/auth/register', '/api/auth/register/', '/api/auth/%72egister', '/API/AUTH/REGISTER', '/api/auth/register;x',
  'HTTP://x:1/api/auth/register?y', '/api\\auth\\register', '/api/auth/register?x#y', 'http://x//api/auth/register'];
const INTRUDER = JSON.stringify({ username: 'intruder', password: 'intruder-password' });

// Another program knocking with every spelling from before the console listens until start
// returns; answers { target: [statuses] }.
const RACER = `
const net = require('node:net');
const [port, targets, body] = [Number(process.argv[1]), JSON.parse(process.argv[2]), process.argv[3]];
const seen = Object.fromEntries(targets.map((t) => [t, []]));
const once = (target) => new Promise((resolve) => {
  const s = net.connect({ host: '127.0.0.1', port });
  let text = '';
  s.on('connect', () => s.write('POST ' + target + ' HTTP/1.1\\r\\nHost: x\\r\\nContent-Type: application/json\\r\\nContent-Length: ' +
    Buffer.byteLength(body) + '\\r\\nConnection: close\\r\\n\\r\\n' + body));
  s.on('data', (d) => (text += d));
  s.on('error', () => resolve(null));
  s.on('close', () => resolve(/^HTTP\\/1\\.1 (\\d+)/.exec(text)?.[1] ?? null));
});
let stop = false;
process.stdin.on('end', () => (stop = true)).resume();
(async () => {
  while (!stop) {
    for (const t of targets) {
      const status = await once(t);
      if (status !== null) seen[t].push(Number(status));
    }
    await new Promise((r) => setTimeout(r, 2));
  }
  console.log(JSON.stringify(seen));
})();
`;

// The register guard in front of the console's own router: Express as the console installed it,
// with an auth router mounted the way the console mounts its own. Answers { target: status } and
// the targets that reached the register handler.
async function guardBeforeRouter(appDir) {
  const requireHere = createRequire(path.join(appDir, 'node_modules', '@siteboon', 'claude-code-ui', 'server', 'index.js'));
  const express = requireHere('express');
  const { guardRequests, SETUP_HEADER } = await import(path.join(root, 'resources', 'app-tools', 'lib', 'console-auth.mjs'));
  const statePath = path.join(home, 'guard-state.json');
  fs.writeFileSync(statePath, JSON.stringify({ setupKey: 'guard-test-setup-key-0123' }));
  const reached = [];
  const app = express();
  app.use(express.json());
  const auth = express.Router();
  auth.post('/register', (req, res) => {
    reached.push(req.originalUrl);
    res.json({ reached: true });
  });
  app.use('/api/auth', auth);
  const server = http.createServer(app);
  guardRequests(server, { port: 0, statePath });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const p = server.address().port;
  try {
    const answers = {};
    for (const target of SPELLINGS) answers[target] = await rawPost(p, target, INTRUDER);
    const keyed = await rawPost(p, '/api/auth/register', INTRUDER, { [SETUP_HEADER]: 'guard-test-setup-key-0123' });
    return { answers, reached, keyed };
  } finally {
    server.close();
  }
}

const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
let browser;
let leftover = null;
try {
  // An install killed while it compiles: not taken for installed, and its build is ended and
  // the install redone by the next start.
  let t = Date.now();
  assert.equal(await managerStart({ killAt: '正在编译' }), null, 'the manager was killed mid-install');
  const killedMs = Date.now() - t;
  const job = compiling();
  [leftover] = job.pids;
  assert.ok(running(leftover), 'npm rebuild outlives the killed manager');
  assert.equal(call('cloudcli_status').installed, false);

  t = Date.now();
  const first = await managerStart();
  const installMs = Date.now() - t;
  assert.equal(running(leftover), false, 'the killed install\'s build was ended');
  assert.equal(typeof first.adminPassword, 'string', 'the first start hands out the password');
  call('cloudcli_stop');

  t = Date.now();
  const again = call('cloudcli_start');
  const startMs = Date.now() - t;
  assert.equal(again.adminPassword, undefined);

  const status = call('cloudcli_status');
  assert.deepEqual([status.running, status.healthy, status.needsSetup], [true, true, false]);
  const { cloudcli } = call('cloudcli_config');
  assert.equal(cloudcli.port, port);
  assert.equal(cloudcli.adminPassword, first.adminPassword);

  const login = await fetch(`http://127.0.0.1:${port}/api/auth/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: cloudcli.adminUser, password: cloudcli.adminPassword }),
  });
  assert.equal(login.status, 200, 'the administrator was registered');
  const register = await fetch(`http://127.0.0.1:${port}/api/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'intruder', password: 'intruder-password' }),
  });
  assert.equal(register.status, 403, 'nobody else registers');

  browser = await chromium.launch({ executablePath: process.env.TAVELUNE_CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
  const page = await browser.newPage();
  const ticketUrl = `http://localhost:${port}/api/auth/auto?ticket=${encodeURIComponent(cloudcli.autoLoginToken)}`;
  await page.goto(ticketUrl);
  await page.waitForURL(`http://localhost:${port}/`);
  const token = await page.evaluate(() => localStorage.getItem('auth-token'));
  assert.ok(token, 'the browser holds the console token');
  const me = await page.evaluate(async (tok) => {
    const r = await fetch('/api/auth/user', { headers: { Authorization: `Bearer ${tok}` } });
    return { status: r.status, body: await r.json() };
  }, token);
  assert.equal(me.status, 200);
  assert.equal(me.body.user.username, cloudcli.adminUser);
  const wrong = await page.goto(`http://localhost:${port}/api/auth/auto?ticket=wrong`);
  assert.equal(wrong.status(), 401);
  const spent = await page.goto(ticketUrl);
  assert.equal(spent.status(), 401, 'a ticket signs in once');

  await new Promise((r) => setTimeout(r, 5000));
  const pid = JSON.parse(fs.readFileSync(path.join(home, '.tavelune', 'cloudcli.pid'), 'utf8')).pid;
  const rssKb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

  // The data reset the panel suggests makes the console fresh again: the start that follows is
  // raced by another program registering in every spelling, and still sets the console up with
  // our administrator.
  assert.equal(call('cloudcli_stop').stopped, true);
  fs.rmSync(path.join(home, '.tavelune', 'cloudcli-data'), { recursive: true, force: true });
  const racer = spawn(node, ['-e', RACER, String(port), JSON.stringify(SPELLINGS), INTRUDER], { stdio: ['pipe', 'pipe', 'inherit'] });
  let raced = '';
  racer.stdout.setEncoding('utf8').on('data', (d) => (raced += d));
  const racerDone = new Promise((r) => racer.on('exit', r));
  await new Promise((r) => setTimeout(r, 300));
  const reset = await managerStart();
  racer.stdin.end();
  await racerDone;
  const knocks = JSON.parse(raced);
  assert.equal(reset.adminPassword, cloudcli.adminPassword, 'the start after the reset set the console up with our password');
  const answered = Object.values(knocks).flat();
  assert.ok(answered.length >= SPELLINGS.length, `the racer was answered (${answered.length} answers)`);
  assert.deepEqual(answered.filter((status) => status === 200), [], JSON.stringify(knocks));
  assert.equal((await rawPost(port, '/api/auth/login', INTRUDER)), 401, 'the intruder has no account');
  assert.equal((await rawPost(port, '/api/auth/login', JSON.stringify({ username: cloudcli.adminUser, password: cloudcli.adminPassword }))), 200);

  const guard = await guardBeforeRouter(path.join(home, '.tavelune', 'cloudcli'));
  assert.deepEqual(guard.reached, ['/api/auth/register'], `only the keyed request reaches register: ${JSON.stringify(guard)}`);
  assert.equal(guard.keyed, 200);

  assert.equal(call('cloudcli_stop').stopped, true);
  const after = call('cloudcli_status');
  assert.deepEqual([after.running, after.healthy], [false, false]);

  console.log('\nreal console: killed install redone → start → healthy → registered → ticket sign-in in Chromium → ' +
    'raced set-up after a data reset → register guard before the router → stop: ok');
  console.log(`raced set-up: ${answered.length} register attempts answered, none 200; guard before the router: ${JSON.stringify(guard.answers)}`);
  console.log(`killed install, until killed: ${seconds(killedMs)}`);
  console.log(`install (first start): ${seconds(installMs)} (redoing the killed one)`);
  console.log(`start after install:   ${seconds(startMs)}`);
  console.log(`idle RSS:              ${(rssKb / 1024).toFixed(0)} MB`);
  console.log(`installed size:        ${spawnSync('du', ['-sh', path.join(home, '.tavelune', 'cloudcli')], { encoding: 'utf8' }).stdout.split('\t')[0]}`);
} finally {
  if (leftover && running(leftover)) process.kill(-leftover, 'SIGKILL');
  await browser?.close();
  spawnSync(invoke, ['cloudcli_stop'], { env, stdio: 'ignore' });
  fs.rmSync(home, { recursive: true, force: true });
}
