// cloudcli-manager.js driving the real-console path (install, launch with our preload, set-up,
// ticket sign-in, stop) against a fake npm and a fake console package, in a temp HOME.
//   node --test tests/manager/js/
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { spawnSync } from 'node:child_process';

import { consoleSource, freePort, get, manager, node, sandbox, sleep, until } from './support.mjs';

test('the shipped lock pins the console with no registry address, and every install script is allowed by name', () => {
  const lockText = fs.readFileSync(path.join(consoleSource, 'package-lock.json'), 'utf8');
  assert.doesNotMatch(lockText, /"resolved"|registry\./);
  const lock = JSON.parse(lockText);
  assert.equal(lock.packages['node_modules/@siteboon/claude-code-ui'].version, '1.12.0');
  const withScripts = Object.entries(lock.packages)
    .filter(([, p]) => p.hasInstallScript)
    .map(([k]) => k.slice(k.lastIndexOf('node_modules/') + 13))
    .sort();
  const pkg = JSON.parse(fs.readFileSync(path.join(consoleSource, 'package.json'), 'utf8'));
  assert.deepEqual([...pkg.nativeModules].sort(), withScripts);
});

describe('first start installs and sets up the console', () => {
  let box;
  let port;
  let daemon = null;
  // What the fake daemon answers on /status: this machine's network, or a status code.
  let network = { name: 'home-net', virtualIp: '127.0.0.2' };
  let daemonCode = 200;
  before(async () => {
    box = sandbox();
    port = await freePort();
    // A daemon on its fixed port reporting a mesh address of 127.0.0.2, when the port is free.
    fs.mkdirSync(path.join(box.env.HOME, '.tavelune'), { recursive: true });
    fs.writeFileSync(path.join(box.env.HOME, '.tavelune', 'api-token'), 'daemon-token\n');
    daemon = http.createServer((req, res) => {
      const ok = req.headers.authorization === 'Bearer daemon-token' && req.url === '/status';
      const code = ok ? daemonCode : 401;
      res.writeHead(code, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(code === 200 ? { easytier: { running: true }, peers: [], network } : {}));
    });
    await new Promise((resolve) => {
      daemon.once('error', () => { daemon = null; resolve(); });
      daemon.listen(19527, '127.0.0.1', resolve);
    });
    box.env.TAVELUNE_CONSOLE_PORT = String(port);
  });
  after(() => {
    box.cleanup();
    daemon?.close();
  });

  test('start: progress lines, then the answer with the password made for it', () => {
    const before = box.run(['status']);
    assert.equal(before.answer.installed, false);
    assert.equal(before.answer.needsSetup, true);

    const r = box.run(['start']);
    assert.equal(r.code, 0, r.stderr + r.lines.join('\n'));
    const progress = r.lines.slice(0, -1).join('\n');
    for (const step of ['正在安装 CloudCLI 控制台', '正在编译 CloudCLI 的原生模块', 'CloudCLI 安装完成', `正在启动 CloudCLI 控制台（端口 ${port}）`]) {
      assert.ok(progress.includes(step), `${step} in ${progress}`);
    }
    assert.equal(r.answer.ok, true);
    assert.equal(r.answer.adminPassword, box.state().adminPassword);

    const runs = box.npmRuns();
    // bcrypt carries a binary for this machine in its package: it is not compiled.
    const natives = ['better-sqlite3', 'node-pty', 'sqlite3'];
    assert.deepEqual(runs.map((x) => x.verb), ['ci', ...natives.map(() => 'rebuild')]);
    assert.ok(runs[0].args.includes('--ignore-scripts'));
    // One module per npm, so they compile side by side.
    assert.deepEqual(runs.slice(1).map((x) => x.args.filter((a) => !a.startsWith('-'))).flat().sort(), natives);
    for (const x of runs.slice(1)) {
      assert.equal(x.fromSource, 'true');
      assert.ok(fs.existsSync(path.join(x.nodedir, 'include', 'node', 'node.h')), x.nodedir);
    }
    // Built beside the install folder, which it then became.
    const appDir = path.join(box.env.HOME, '.tavelune', 'cloudcli');
    assert.equal(runs[0].cwd, `${appDir}.staging`);
    assert.equal(fs.existsSync(`${appDir}.staging`), false);
    // The installed lock names each tarball on the registry npm is configured with.
    const lock = JSON.parse(fs.readFileSync(path.join(appDir, 'package-lock.json'), 'utf8'));
    assert.equal(lock.packages['node_modules/@siteboon/claude-code-ui'].resolved,
      'http://registry.invalid/@siteboon/claude-code-ui/-/claude-code-ui-1.12.0.tgz');

    // The machine-readable progress: each step in order, the download's share as npm logged it.
    const events = r.lines.filter((l) => l.startsWith('{"progress"')).map((l) => JSON.parse(l).progress);
    const steps = events.map((e) => e.step).filter((s, i, all) => s !== all[i - 1]);
    assert.deepEqual(steps, ['download', 'native', 'check', 'done']);
    const downloaded = events.filter((e) => e.step === 'download' && e.percent !== undefined).map((e) => e.percent);
    assert.ok(downloaded.some((p) => p > 0 && p < 99), `a share part-way: ${downloaded}`);
    assert.deepEqual(events.filter((e) => e.step === 'native').map((e) => e.percent), [0, 33, 66, 100]);
    assert.ok(events.every((e, i) => typeof e.text === 'string' && e.elapsedMs >= (events[i - 1]?.elapsedMs ?? 0)));
  });

  test('the console got a secret of its own and our database, not the inherited ones, and listens on loopback', () => {
    const report = JSON.parse(fs.readFileSync(box.env.FAKE_REPORT, 'utf8'));
    const state = box.state();
    assert.ok(report.jwtSecret.length >= 32);
    assert.notEqual(report.jwtSecret, box.env.JWT_SECRET);
    assert.ok(!JSON.stringify(state).includes(report.jwtSecret), 'the secret is kept nowhere');
    assert.equal('jwtSecret' in state, false);
    assert.equal(report.jwtSecretAfterListen, null);
    assert.equal(report.platform, null);
    assert.equal(report.apiKey, null);
    assert.equal(report.address, '127.0.0.1');
    assert.deepEqual(report.argv, ['start', '--tavelune-console']);
    const db = path.join(box.env.HOME, '.tavelune', 'cloudcli-data', 'auth.db');
    assert.equal(JSON.parse(fs.readFileSync(db, 'utf8'))[0].username, 'admin');
    assert.equal(fs.statSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.json')).mode & 0o777, 0o600);
  });

  test('status tells a running, set-up console', () => {
    const s = box.run(['status']).answer;
    assert.deepEqual([s.running, s.healthy, s.needsSetup, s.installed], [true, true, false, true]);
  });

  test('a ticket from config signs the browser in once; a used, wrong or missing one does not', async () => {
    const config = async () => (await box.runAsync(['config'])).answer.cloudcli.autoLoginToken;
    const ticket = await config();
    const address = `/api/auth/auto?ticket=${encodeURIComponent(ticket)}`;
    // A HEAD (link preview) neither signs in nor spends it.
    assert.equal((await get(port, address, '127.0.0.1', 'HEAD')).status, 405);
    const ok = await get(port, address);
    assert.equal(ok.status, 200);
    assert.match(ok.body, /localStorage\.setItem\('auth-token', "[\w-]+\.[\w-]+\.[\w-]+"\)/);
    assert.match(ok.headers['content-security-policy'], /script-src 'sha256-[A-Za-z0-9+/=]+'/);
    assert.equal(ok.headers['cache-control'], 'no-store');
    const other = await config();
    assert.notEqual(other, ticket, 'each config answer carries a fresh ticket');
    for (const target of [address, '/api/auth/auto?ticket=wrong', '/api/auth/auto', `/api/auth/auto?ticket=${other}x`]) {
      assert.equal((await get(port, target)).status, 401, target);
    }
    // Several browsers racing with one ticket: exactly one gets in.
    const raced = await Promise.all(Array.from({ length: 6 }, () => get(port, `/api/auth/auto?ticket=${other}`)));
    assert.deepEqual(raced.map((r) => r.status).sort(), [200, 401, 401, 401, 401, 401]);
    assert.equal(JSON.stringify(box.state()).includes(other), false, 'no ticket is kept in the state');
  });

  test('nobody else can register an account, however the path is spelled', async () => {
    for (const target of ['/api/auth/register', '/API/Auth/Register/', '/api/auth/%72egister']) {
      assert.equal((await get(port, target, '127.0.0.1', 'POST')).status, 403, target);
    }
    assert.equal((await get(port, '/health')).status, 200);
  });

  test('the console also answers on the mesh address the daemon reports, and config says it holds it', async (t) => {
    if (!daemon) return t.skip('port 19527 is taken here');
    // 127.0.0.2 is on no interface, so start does not wait for the console's first daemon poll.
    let health;
    for (let tries = 0; tries < 50 && (health = await get(port, '/health', '127.0.0.2')).status !== 200; tries++) await sleep(100);
    assert.equal(health.status, 200);
    const { meshListener } = (await box.runAsync(['config'])).answer;
    assert.deepEqual(meshListener, { virtualIp: '127.0.0.2', address: `127.0.0.2:${port}`, held: true, takenBy: null, problem: null });
  });

  test('a second start finds it running: no install, no password', () => {
    const r = box.run(['start']);
    assert.equal(r.answer.already, true);
    assert.equal(r.answer.adminPassword, undefined);
    assert.equal(box.npmRuns().length, 4);
  });

  test('stop ends it by its recorded pid', async () => {
    const pid = JSON.parse(fs.readFileSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.pid'), 'utf8')).pid;
    assert.equal(box.run(['stop']).answer.stopped, true);
    assert.throws(() => process.kill(pid, 0));
    const s = box.run(['status']).answer;
    assert.deepEqual([s.running, s.healthy], [false, false]);
    assert.equal((await get(port, '/health')).status, 0);
    // A stopped console gets no ticket, on either address.
    const config = (await box.runAsync(['config'])).answer;
    assert.equal(config.cloudcli.autoLoginToken, null);
    if (config.meshListener) assert.equal(config.meshListener.held, false);
  });

  // The panel shows these while the daemon reports no network; the stand-in console answers alike.
  test('config: the network name and address the daemon reports, remembered for when it reports none', async (t) => {
    if (!daemon) return t.skip('port 19527 is taken here');
    const steps = [
      { why: 'the daemon reports the network', network: { name: 'home-net', virtualIp: '127.0.0.2' }, want: ['home-net', '127.0.0.2'] },
      { why: 'no network any more', network: null, want: ['home-net', '127.0.0.2'] },
      { why: 'the daemon is down', code: 503, want: ['home-net', '127.0.0.2'] },
      { why: 'the engine stopped: no address', network: { name: 'home-net', virtualIp: null }, want: ['home-net', '127.0.0.2'] },
      { why: 'an address a browser cannot use', network: { name: 'home-net', virtualIp: '0.0.0.0' }, want: ['home-net', '127.0.0.2'] },
      { why: 'another network, no address yet', network: { name: 'work-net' }, want: ['work-net', null] },
      { why: 'its address arrives', network: { name: 'work-net', virtualIp: '10.8.0.4' }, want: ['work-net', '10.8.0.4'] },
      { why: 'an address that is not one', network: { name: 'work-net', virtualIp: '10.8.0.4/24"><b>' }, want: ['work-net', '10.8.0.4'] },
    ];
    for (const [i, step] of steps.entries()) {
      network = step.network;
      daemonCode = step.code ?? 200;
      const kind = i % 2 ? 'standin' : 'cloudcli';
      const r = await box.runAsync(['config'], { TAVELUNE_CONSOLE: kind });
      assert.equal(r.code, 0, step.why);
      assert.deepEqual([r.answer.networkName, r.answer.virtualIp], step.want, `${step.why} (${kind})`);
    }
    assert.deepEqual([box.state().networkName, box.state().virtualIp], ['work-net', '10.8.0.4']);
    assert.equal(box.state().adminUser, 'admin', 'the rest of the state is kept');
    network = { name: 'home-net', virtualIp: '127.0.0.2' };
    daemonCode = 200;
  });
});

describe('install failures', { concurrency: true }, () => {
  const installed = (box) => path.join(box.env.HOME, '.tavelune', 'cloudcli');
  const log = (box) => path.join(box.env.HOME, '.tavelune', 'cloudcli-install.log');

  // Each step failing each way it can: the message names the step and why, the hint what to do
  // and the log;
  // nothing is left where the console runs from, and the next start installs afresh.
  const cases = [
    { name: 'download, network gone', env: { FAKE_NPM_FAIL: 'ci' }, error: 'CloudCLI 安装失败（下载软件包）：无法连接 npm 仓库', advice: '请检查网络连接后重试' },
    { name: 'download, disk full', env: { FAKE_NPM_FAIL: 'ci', FAKE_NPM_CODE: 'ENOSPC' }, error: 'CloudCLI 安装失败（下载软件包）：磁盘空间不足', advice: '请清理磁盘空间后重试' },
    {
      name: 'download, no permission',
      env: { FAKE_NPM_FAIL: 'ci', FAKE_NPM_CODE: 'EACCES' },
      error: 'CloudCLI 安装失败（下载软件包）：没有写入权限',
      advice: (box) => `请检查 ${path.dirname(log(box))} 的写入权限后重试`,
    },
    { name: 'download, npm killed', env: { FAKE_NPM_KILL: 'ci' }, error: 'CloudCLI 安装失败（下载软件包）：npm 被终止（SIGKILL）' },
    { name: 'native modules, disk full', env: { FAKE_NPM_FAIL: 'rebuild', FAKE_NPM_CODE: 'ENOSPC' }, error: 'CloudCLI 安装失败（编译原生模块）：磁盘空间不足', advice: '请清理磁盘空间后重试' },
    { name: 'native modules, npm killed', env: { FAKE_NPM_KILL: 'rebuild' }, error: 'CloudCLI 安装失败（编译原生模块）：npm 被终止（SIGKILL）' },
    { name: 'check, a module that does not load', env: { FAKE_NATIVE_BROKEN: '1' }, error: 'CloudCLI 安装失败（检查原生模块）' },
  ];
  for (const c of cases) {
    test(`${c.name}: named, nothing half-installed, redone by the next start`, async () => {
      const box = sandbox();
      box.env.TAVELUNE_CONSOLE_PORT = String(await freePort());
      try {
        const failed = box.run(['start'], c.env);
        assert.equal(failed.code, 1);
        assert.equal(failed.answer.error, c.error);
        const advice = typeof c.advice === 'function' ? c.advice(box) : c.advice;
        assert.equal(failed.answer.hint, advice ? `${advice}；详见 ${log(box)}` : `详见 ${log(box)}；重试会重新安装`);
        assert.equal(fs.existsSync(installed(box)), false, 'no install folder the console could run from');
        assert.equal(fs.existsSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.pid')), false);
        assert.equal(box.run(['status']).answer.installed, false);

        const runsBefore = box.npmRuns().length;
        const r = box.run(['start']);
        assert.equal(r.code, 0, r.lines.join('\n'));
        assert.equal(box.npmRuns()[runsBefore].verb, 'ci', 'the next start installs from the beginning');
        assert.equal(box.run(['status']).answer.installed, true);
        // The password made by the failed start is handed out by the one that set the console up.
        assert.equal(r.answer.adminPassword, box.state().adminPassword);
      } finally {
        box.cleanup();
      }
    });
  }

  test('missing build tools are named before anything runs', async () => {
    const box = sandbox({ tools: false });
    box.env.TAVELUNE_CONSOLE_PORT = String(await freePort());
    try {
      const r = box.run(['start']);
      assert.equal(r.code, 1);
      assert.equal(r.answer.error, '无法安装 CloudCLI：缺少 C++ 编译器、make、python3');
      assert.match(r.answer.hint, /build-essential python3/);
      assert.deepEqual(box.npmRuns(), []);
    } finally {
      box.cleanup();
    }
  });

  test('a marker for another lock or runtime means a fresh install', async () => {
    const box = sandbox();
    box.env.TAVELUNE_CONSOLE_PORT = String(await freePort());
    try {
      assert.equal(box.run(['start']).code, 0);
      box.run(['stop']);
      const marker = path.join(installed(box), '.tavelune-install.json');
      fs.writeFileSync(marker, JSON.stringify({ fingerprint: 'older' }));
      assert.equal(box.run(['start']).code, 0);
      assert.equal(box.npmRuns().filter((x) => x.verb === 'ci').length, 2);
      assert.equal(fs.existsSync(`${installed(box)}.old`), false, 'the replaced install is removed');
    } finally {
      box.cleanup();
    }
  });

  test('an install killed after it was complete but before it was moved into place is moved in, not redone', async () => {
    const box = sandbox();
    box.env.TAVELUNE_CONSOLE_PORT = String(await freePort());
    try {
      assert.equal(box.run(['start']).code, 0);
      box.run(['stop']);
      fs.renameSync(installed(box), `${installed(box)}.staging`);
      assert.equal(box.run(['status']).answer.installed, false);
      const r = box.run(['start']);
      assert.equal(r.code, 0, r.lines.join('\n'));
      assert.equal(box.npmRuns().filter((x) => x.verb === 'ci').length, 1);
      assert.equal(box.run(['status']).answer.installed, true);
    } finally {
      box.cleanup();
    }
  });
});

// A start holds its lock until it answers; a stop that came meanwhile waits for it and ends the
// console that start launched, instead of finding no pid yet and leaving it running.
test('a stop while a start is installing ends the console that start launches', async () => {
  const box = sandbox();
  const port = await freePort();
  box.env.TAVELUNE_CONSOLE_PORT = String(port);
  try {
    const starting = box.runAsync(['start'], { FAKE_NPM_PAUSE_MS: '1500' });
    await until('the download', () => box.npmRuns().length > 0);
    const stopped = await box.runAsync(['stop']);
    const started = await starting;
    assert.equal(started.code, 0, started.lines.join('\n'));
    assert.equal(stopped.answer.stopped, true);
    assert.throws(() => process.kill(started.answer.pid, 0));
    assert.equal((await get(port, '/health')).status, 0);
  } finally {
    box.cleanup();
  }
});

test('a start while a stop waits for the old console to end: the new console stays recorded', async () => {
  const box = sandbox();
  const port = await freePort();
  box.env.TAVELUNE_CONSOLE_PORT = String(port);
  try {
    assert.equal(box.run(['start'], { FAKE_CLOUDCLI_LINGER_MS: '1500' }).code, 0);
    const stopping = box.runAsync(['stop']);
    for (let t = Date.now(); (await get(port, '/health')).status !== 0;) {
      assert.ok(Date.now() - t < 10000, 'the console never closed its port');
    }
    const started = await box.runAsync(['start']);
    assert.equal((await stopping).answer.stopped, true);
    assert.equal(started.code, 0, started.lines.join('\n'));
    assert.equal(box.run(['status']).answer.running, true, 'the console just started is recorded');
    assert.equal(box.run(['stop']).answer.stopped, true);
    assert.throws(() => process.kill(started.answer.pid, 0));
  } finally {
    box.cleanup();
  }
});

// After an upgrade (or a purge and reinstall) the console the old app started still runs old code:
// status says so, and the next start restarts it on what ships now, keeping its data.
test('a console running an install or a Node.js the app no longer ships is outdated and restarted by the next start', async () => {
  const box = sandbox();
  box.env.TAVELUNE_CONSOLE_PORT = String(await freePort());
  // The manager on a Node.js file of its own, which a package upgrade would replace.
  const runtime = path.join(box.dir, 'runtime', 'node');
  fs.mkdirSync(path.dirname(runtime));
  fs.copyFileSync(node, runtime);
  fs.chmodSync(runtime, 0o755);
  const run = (args) => {
    const r = spawnSync(runtime, [manager, ...args], { env: box.env, encoding: 'utf8', timeout: 60000 });
    return { code: r.status, lines: r.stdout.trim().split('\n'), answer: JSON.parse(r.stdout.trim().split('\n').at(-1)) };
  };
  const data = path.join(box.env.HOME, '.tavelune', 'cloudcli-data', 'kept.txt');
  const ciRuns = () => box.npmRuns().filter((x) => x.verb === 'ci').length;
  try {
    let pid = run(['start']).answer.pid;
    fs.writeFileSync(data, 'projects');
    assert.equal(run(['status']).answer.outdated, false);
    assert.equal(run(['start']).answer.already, true);
    const cases = [
      ['the install no longer matches the manifest', () => fs.writeFileSync(
        path.join(box.env.HOME, '.tavelune', 'cloudcli', '.tavelune-install.json'), '{"fingerprint":"older"}'), 2],
      ['the Node.js it runs on was replaced', () => {
        fs.copyFileSync(node, `${runtime}.new`);
        fs.renameSync(`${runtime}.new`, runtime);
      }, 2],
    ];
    for (const [what, change, installs] of cases) {
      change();
      const s = run(['status']).answer;
      assert.deepEqual([s.running, s.outdated], [true, true], what);
      const r = run(['start']);
      assert.equal(r.code, 0, `${what}: ${r.lines.join('\n')}`);
      assert.equal(r.answer.already, undefined, what);
      assert.notEqual(r.answer.pid, pid, what);
      assert.throws(() => process.kill(pid, 0), what);
      assert.equal(ciRuns(), installs, `${what}: installs so far`);
      assert.equal(run(['status']).answer.outdated, false, what);
      assert.equal(fs.readFileSync(data, 'utf8'), 'projects', `${what}: the data stays`);
      pid = r.answer.pid;
    }
  } finally {
    run(['stop']);
    box.cleanup();
  }
});

// Older versions kept one ticket in the state file for good.
test('a state file with the old permanent ticket: it is dropped, never signs in, and nothing else changes', async () => {
  for (const kind of ['cloudcli', 'standin']) {
    const box = sandbox();
    const port = await freePort();
    Object.assign(box.env, { TAVELUNE_CONSOLE_PORT: String(port), TAVELUNE_CONSOLE: kind });
    try {
      assert.equal(box.run(['start']).code, 0, kind);
      const file = path.join(box.env.HOME, '.tavelune', 'cloudcli.json');
      const old = { ...box.state(), autoLoginToken: 'OldPermanentTicket0123456789abc' };
      fs.writeFileSync(file, JSON.stringify(old));
      assert.equal((await get(port, `/api/auth/auto?ticket=${old.autoLoginToken}`)).status, 401, kind);
      const config = box.run(['config']).answer;
      assert.notEqual(config.cloudcli.autoLoginToken, old.autoLoginToken, kind);
      assert.equal(config.cloudcli.adminPassword, old.adminPassword, kind);
      const { autoLoginToken, ...rest } = old;
      assert.deepEqual(box.state(), rest, kind);
      assert.equal((await get(port, `/api/auth/auto?ticket=${config.cloudcli.autoLoginToken}`)).status, kind === 'cloudcli' ? 200 : 302, kind);
    } finally {
      box.cleanup();
    }
  }
});
