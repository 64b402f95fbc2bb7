// The real CloudCLI console end to end, in a temp HOME (not part of `make test`: the install
// downloads 300+ MB and compiles native modules for minutes). `make test-console` runs it:
// an install killed mid-way is redone → install + start → healthy → the administrator was
// registered → the ticket address signs a browser in → stop, then prints install time, start
// time, idle RSS and the install folder's size.
//   TAVELUNE_BUILD_DIR=build node tests/console/real-console.mjs
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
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

  assert.equal(call('cloudcli_stop').stopped, true);
  const after = call('cloudcli_status');
  assert.deepEqual([after.running, after.healthy], [false, false]);

  console.log('\nreal console: killed install redone → start → healthy → registered → ticket sign-in in Chromium → stop: ok');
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
