// The manager facing what it did not expect: an install killed mid-way, a console port another
// program holds, a state file it cannot read. The real-console path runs against the fake npm
// and console package; the stand-in console where nothing is installed.
//   node --test tests/manager/js/
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import { freePort, manager, node, sandbox, until } from './support.mjs';

// Running, not a zombie waiting to be reaped.
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

test('an install killed while it compiles is detected, its leftovers ended, and redone', async () => {
  const box = sandbox();
  box.env.TAVELUNE_CONSOLE_PORT = String(await freePort());
  const rebuilds = () => box.npmRuns().filter((r) => r.verb === 'rebuild');
  try {
    const killed = spawn(node, [manager, 'start'], { env: { ...box.env, FAKE_NPM_HANG: 'rebuild' }, stdio: 'ignore' });
    await until('the native build', () => rebuilds().length > 0);
    killed.kill('SIGKILL');
    await new Promise((resolve) => killed.once('exit', resolve));
    // Every build the manager had started (its record names them) has got as far as its log.
    const job = JSON.parse(fs.readFileSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.staging', '.tavelune-install-job.json'), 'utf8'));
    await until('every started build', () => job.pids.every((pid) => rebuilds().some((r) => r.pid === pid)));
    const leftovers = rebuilds();
    assert.equal(leftovers.length, job.pids.length);
    assert.ok(leftovers.every((r) => running(r.pid) && running(r.compilerPid)), 'npm and its compiler outlive the manager');

    const status = box.run(['status']).answer;
    assert.deepEqual([status.installed, status.running], [false, false]);

    const r = box.run(['start']);
    assert.equal(r.code, 0, r.lines.join('\n'));
    assert.ok(r.lines.includes('上次的安装在「编译原生模块」时中断，现在重新安装…'), r.lines.join('\n'));
    for (const x of leftovers) assert.equal(running(x.pid) || running(x.compilerPid), false, 'the old build was ended');
    assert.deepEqual(box.npmRuns().slice(leftovers.length + 1).map((x) => x.verb), ['ci', 'rebuild', 'rebuild', 'rebuild']);
    assert.equal(r.answer.adminPassword, box.state().adminPassword);
    assert.deepEqual([box.run(['status']).answer.installed, box.run(['status']).answer.healthy], [true, true]);
  } finally {
    for (const r of box.npmRuns()) for (const pid of [r.pid, r.compilerPid]) if (pid && running(pid)) process.kill(pid, 'SIGKILL');
    box.cleanup();
  }
});

test('a console port another program holds on either loopback address is named, and nothing is started or lost', async () => {
  for (const [kind, holderAddress] of [['cloudcli', '0.0.0.0'], ['standin', '0.0.0.0'], ['cloudcli', '::1'], ['standin', '::1']]) {
    const box = sandbox();
    const port = await freePort();
    box.env.TAVELUNE_CONSOLE_PORT = String(port);
    box.env.TAVELUNE_CONSOLE = kind;
    const holder = net.createServer();
    try {
      // Installed and set up first, so the failing start has everything else it needs.
      assert.equal(box.run(['start']).code, 0, kind);
      assert.equal(box.run(['stop']).answer.stopped, true, kind);
      const before = fs.readFileSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.json'), 'utf8');
      await new Promise((resolve) => holder.listen({ port, host: holderAddress, ipv6Only: holderAddress === '::1' }, resolve));

      const r = box.run(['start']);
      assert.equal(r.code, 1, `${kind} ${holderAddress}`);
      assert.equal(r.answer.error, `CloudCLI 控制台无法启动：端口 ${port} 已被占用`, `${kind} ${holderAddress}`);
      assert.equal(r.answer.hint, '请关闭占用该端口的程序后重试', kind);
      assert.equal(fs.existsSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.pid')), false, kind);
      assert.equal(box.run(['status']).answer.running, false, kind);
      assert.equal(fs.readFileSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.json'), 'utf8'), before, kind);
    } finally {
      holder.close();
      box.cleanup();
    }
  }
});

test('a state file that is not a JSON object is reported by every verb and left as it was', async () => {
  const box = sandbox();
  box.env.TAVELUNE_CONSOLE_PORT = String(await freePort());
  const file = path.join(box.env.HOME, '.tavelune', 'cloudcli.json');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  try {
    for (const text of ['{"adminPassword": "keep', '[]', '"admin"', '']) {
      fs.writeFileSync(file, text);
      for (const verb of [['status'], ['config'], ['start'], ['scan'], ['telemetry', 'on']]) {
        const r = box.run(verb);
        const what = `${verb.join(' ')} with ${JSON.stringify(text)}`;
        assert.equal(r.code, 1, what);
        assert.equal(r.answer.error, `${file} 内容已损坏`, what);
        assert.equal(r.answer.hint, '请修复或删除该文件后重试', what);
        assert.equal(fs.readFileSync(file, 'utf8'), text, what);
      }
    }
    assert.deepEqual(box.npmRuns(), [], 'start installed nothing');
    assert.equal(fs.existsSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.pid')), false);
  } finally {
    box.cleanup();
  }
});
