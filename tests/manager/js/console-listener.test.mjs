// Whose socket the console's port is: the console holds both loopback addresses, and start gives
// its administrator password and setup key only to the console it started, never to another
// program that took the port while it loaded (here a server of this test: the same user, but
// not the child). The other-user forms are in tests/security/rows/console-listen.mjs.
//   node --test tests/manager/js/
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { createRequire } from 'node:module';

import { freePort, get, root, sandbox, until } from './support.mjs';

const require = createRequire(import.meta.url);
const sockets = require(path.join(root, 'resources', 'app-tools', 'lib', 'socket-table.js'));

function gone(pid) {
  try {
    return /^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return true;
  }
}

// Answers as a console that wants setting up would, and keeps every request it got.
function squatter() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(req.url === '/health' ? { status: 'ok', service: 'tavelune-console' } : { needsSetup: true }));
    });
  });
  return { server, seen };
}

test('both kinds of console listen on 127.0.0.1 and [::1], each through a socket of the process start made', async () => {
  for (const kind of ['cloudcli', 'standin']) {
    const box = sandbox();
    const port = await freePort();
    Object.assign(box.env, { TAVELUNE_CONSOLE_PORT: String(port), TAVELUNE_CONSOLE: kind });
    try {
      const r = box.run(['start']);
      assert.equal(r.code, 0, `${kind}: ${r.lines.join('\n')}`);
      for (const host of ['127.0.0.1', '::1']) assert.equal((await get(port, '/health', host)).status, 200, `${kind} ${host}`);
      const targets = ['127.0.0.1', '::1'].map((ip) => sockets.endpoint(ip, port));
      const table = sockets.readSocketTables();
      const mine = sockets.socketInodes(sockets.processTree(r.answer.pid));
      assert.equal(sockets.foreignListener(table, targets, mine), null, kind);
      // The same check fails for any other process tree, so it does tell them apart.
      assert.deepEqual(sockets.foreignListener(table, targets, sockets.socketInodes(sockets.processTree(process.pid))),
        { index: 0, uid: process.getuid() }, kind);
    } finally {
      box.cleanup();
    }
  }
});

// The console is held at its gate until the test has taken the port.
const takenWhileLoading = [
  {
    why: '127.0.0.1 answered by another program: refused before any credential is sent',
    host: '127.0.0.1',
    error: (port) => `CloudCLI 控制台无法启动：127.0.0.1:${port} 上应答的不是刚启动的控制台（监听它的程序属于 uid ${process.getuid()}）`,
    hint: '未向其发送管理员密码和设置密钥；请关闭占用该端口的程序后重试',
  },
  {
    why: '[::1] taken: the console does not start beside it',
    host: '::1',
    error: (port) => `CloudCLI 控制台无法启动：端口 ${port} 已被占用`,
    hint: '请关闭占用该端口的程序后重试',
  },
];

for (const c of takenWhileLoading) {
  test(`the port taken while the console loads, ${c.why}`, async () => {
    const box = sandbox();
    const port = await freePort();
    const gate = path.join(box.dir, 'gate');
    box.env.TAVELUNE_CONSOLE_PORT = String(port);
    const { server, seen } = squatter();
    try {
      const started = box.runAsync(['start'], { FAKE_CLOUDCLI_GATE: gate });
      await until('the console to load', () => fs.existsSync(`${gate}.waiting`), 60000);
      const child = Number(fs.readFileSync(`${gate}.waiting`, 'utf8'));
      await new Promise((resolve) => server.listen({ port, host: c.host, ipv6Only: c.host === '::1' }, resolve));
      fs.writeFileSync(gate, '');
      const r = await started;

      assert.equal(r.code, 1, r.lines.join('\n'));
      assert.equal(r.answer.error, c.error(port));
      assert.equal(r.answer.hint, c.hint);
      const secrets = seen.filter((q) => q.method !== 'GET' || q.url !== '/health');
      assert.deepEqual(secrets, [], 'nothing but the health probe reached it');
      const state = box.state();
      assert.equal(JSON.stringify(seen).includes(state.setupKey), false);
      assert.equal(state.adminPassword, undefined, 'the password this start made is not kept for another try');
      await until('the console to end', () => gone(child));
      assert.equal(fs.existsSync(path.join(box.env.HOME, '.tavelune', 'cloudcli.pid')), false);

      // Once the port is free again the next start sets the console up with a fresh password.
      await new Promise((resolve) => server.close(resolve));
      const again = await box.runAsync(['start']);
      assert.equal(again.code, 0, again.lines.join('\n'));
      assert.equal(again.answer.adminPassword, box.state().adminPassword);
    } finally {
      server.close();
      box.cleanup();
    }
  });
}
