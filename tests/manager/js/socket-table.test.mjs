// lib/socket-table.js on fixture text in the kernel's format (a little-endian machine's), and
// once on this machine's live table.
//   node --test tests/manager/js/
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';

import { root } from './support.mjs';

const require = createRequire(import.meta.url);
const lib = path.join(root, 'resources', 'app-tools', 'lib');
const sockets = require(path.join(lib, 'socket-table.js'));
const { usableIp } = require(path.join(lib, 'daemon-network.js'));

const le = os.endianness() === 'LE';
const HEADER = '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode';
let sl = 0;
const row = (local, remote, st, uid, inode) =>
  `  ${sl++}: ${local} ${remote} ${st} 00000000:00000000 00:00000000 00000000 ${String(uid).padStart(5)}        0 ${inode} 1 0000000000000000 100 0 0 10 0`;

// 127.0.0.1 is 0100007F, ::1 is 00000000000000000000000001000000 (each word in the machine's order).
const V4 = { lo: '0100007F', any: '00000000', lo2: '0200007F' };
const V6 = { lo: '00000000000000000000000001000000', any: '00000000000000000000000000000000', mappedLo: '0000000000000000FFFF00000100007F' };
const port = (n) => n.toString(16).toUpperCase().padStart(4, '0');
const ep = (ip, p) => sockets.endpoint(ip, p);

describe('parsing', { skip: le ? false : 'the fixtures are in little-endian order' }, () => {
  test('endpoints, states, owners and inodes; the header and broken lines are skipped', () => {
    const text = [
      HEADER,
      row(`${V4.lo}:${port(3001)}`, `${V4.any}:0000`, '0A', 1000, 4242),
      row(`${V4.lo}:${port(19527)}`, `${V4.lo}:${port(40000)}`, '01', 0, 0),
      '  9: 0100007F:0BB9 garbage 0A',
      row(`0100007G:${port(1)}`, `${V4.any}:0000`, '0A', 1, 1),
      row(`${V4.lo}:${port(1)}`, `${V4.any}:0000`, '0A', 'x', 1),
      '',
    ].join('\n');
    const v6 = [HEADER, row(`${V6.lo}:${port(3001)}`, `${V6.any}:0000`, '0A', 65534, 77)].join('\n');
    const table = [...sockets.parseSocketTable(text), ...sockets.parseSocketTable(v6)];
    assert.deepEqual(table, [
      { local: ep('127.0.0.1', 3001), remote: ep('0.0.0.0', 0), listening: true, uid: 1000, inode: '4242' },
      { local: ep('127.0.0.1', 19527), remote: ep('127.0.0.1', 40000), listening: false, uid: 0, inode: '0' },
      { local: ep('::1', 3001), remote: ep('::', 0), listening: true, uid: 65534, inode: '77' },
    ]);
  });

  test('address texts in every spelling meet the table form', () => {
    const same = [['::ffff:127.0.0.1', '127.0.0.1'], ['0:0:0:0:0:0:0:1', '::1'], ['::0', '::'], ['FE80::1%lo', 'fe80:0::1']];
    for (const [a, b] of same) assert.deepEqual(ep(a, 1), ep(b, 1), a);
    const [mapped] = sockets.parseSocketTable(row(`${V6.mappedLo}:0001`, `${V6.any}:0000`, '0A', 0, 1));
    assert.deepEqual(mapped.local, ep('127.0.0.1', 1));
    for (const bad of ['localhost', '1.2.3', '::1::2', '', '1:2:3:4:5:6:7:8:9']) assert.equal(ep(bad, 1), null, bad);
  });
});

// The cases the app's C++ check passes as well (tests/unit/socket_table_test.cpp).
const fixture = JSON.parse(fs.readFileSync(path.join(root, 'tests', 'fixtures', 'listener-ownership.json'), 'utf8'));
const kernelLines = (lines) => lines.map((l) => {
  const [local, remote, st, uid, inode] = l.split(' ');
  return row(local, remote, st, uid, inode);
}).join('\n');

describe('who listens', { skip: le ? false : 'the fixtures are in little-endian order' }, () => {
  for (const c of fixture.acceptors) {
    test(c.why, () => {
      assert.deepEqual(sockets.listenerOwners(sockets.parseSocketTable(kernelLines(c.table)), ep(...c.target)), c.owners);
    });
  }

  // The daemon's token: the same rule as the app's own daemon client (trusted: root and us).
  const { server, local, euid, cases } = fixture.daemonTrust;
  for (const v of cases) {
    test(`daemon token: ${v.why}`, () => {
      assert.deepEqual(sockets.untrustedListener(sockets.parseSocketTable(kernelLines(v.table)), ep(...server), ep(...local), euid), v.refused);
    });
  }
  test('daemon token: an endpoint that could not be read is unknown', () => {
    assert.deepEqual(sockets.untrustedListener([], null, ep(...local), euid), { uid: null });
  });

  // A console listener: whatever takes each address must be a socket of the console's processes.
  for (const o of fixture.heldBy) {
    test(`held by the console: ${o.why}`, () => {
      const table = sockets.parseSocketTable(kernelLines(o.table));
      assert.deepEqual(sockets.foreignListener(table, o.addresses.map((a) => ep(...a)), new Set(o.inodes)), o.verdict);
    });
  }
});

test('the process tree: descendants, and what a wrapper that ended left in the group', () => {
  const proc = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-proc-'));
  try {
    // pid: [comm, ppid, pgrp]
    const procs = { 100: ['npm', 1, 100], 101: ['node) (x', 100, 100], 102: ['sh', 101, 102], 103: ['orphan', 1, 100], 200: ['other', 1, 200], 201: ['child of other', 200, 200] };
    for (const [pid, [comm, ppid, pgrp]] of Object.entries(procs)) {
      fs.mkdirSync(path.join(proc, pid, 'fd'), { recursive: true });
      fs.writeFileSync(path.join(proc, pid, 'stat'), `${pid} (${comm}) S ${ppid} ${pgrp} ${pgrp} 0 -1 4194560`);
    }
    fs.mkdirSync(path.join(proc, 'self'));
    fs.symlinkSync('socket:[555]', path.join(proc, '102', 'fd', '3'));
    fs.symlinkSync('pipe:[556]', path.join(proc, '102', 'fd', '4'));
    fs.symlinkSync('socket:[557]', path.join(proc, '103', 'fd', '5'));
    fs.symlinkSync('socket:[558]', path.join(proc, '201', 'fd', '3'));
    const tree = sockets.processTree(100, proc);
    assert.deepEqual([...tree].sort(), [100, 101, 102, 103]);
    assert.deepEqual([...sockets.socketInodes(tree, proc)].sort(), ['555', '557']);
  } finally {
    fs.rmSync(proc, { recursive: true, force: true });
  }
});

test('the live table finds a listener of this process by its inode', { skip: fs.existsSync('/proc/net/tcp') ? false : 'no /proc/net/tcp' }, async () => {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    const target = [ep('127.0.0.1', server.address().port)];
    const table = sockets.readSocketTables();
    assert.deepEqual(sockets.listenerOwners(table, target[0]), [process.getuid()]);
    assert.equal(sockets.foreignListener(table, target, sockets.socketInodes(sockets.processTree(process.pid))), null);
    assert.deepEqual(sockets.foreignListener(table, target, new Set()), { index: 0, uid: process.getuid() });
  } finally {
    server.close();
  }
});

test('the address the console also listens on: one unicast IPv4 address', () => {
  const cases = [['10.8.0.4', '10.8.0.4'], ['100.64.1.2', '100.64.1.2'], ['127.0.0.2', '127.0.0.2'], ['0.0.0.0', null], ['0.1.2.3', null],
    ['224.0.0.1', null], ['239.255.255.250', null], ['240.0.0.1', null], ['255.255.255.255', null], ['::', null], ['::1', null],
    ['10.8.0.4/24', null], ['010.8.0.4', null], [' 10.8.0.4', null], [42, null], [null, null]];
  for (const [given, want] of cases) assert.equal(usableIp(given), want, String(given));
});

// tavelune-sockets as the build makes it; the manager and console find it beside the shipped Node.js.
const helper = path.join(root, 'build', 'resources', 'runtime', 'bin', 'tavelune-sockets');
function withHelper(file, body) {
  const before = process.env.TAVELUNE_SOCKETS_HELPER;
  process.env.TAVELUNE_SOCKETS_HELPER = file;
  try {
    return body();
  } finally {
    if (before === undefined) delete process.env.TAVELUNE_SOCKETS_HELPER;
    else process.env.TAVELUNE_SOCKETS_HELPER = before;
  }
}

test('a table that cannot be read whole is a failure, never an empty table', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-table-'));
  try {
    // Another user's 475 000 listeners make /proc/net/tcp this large.
    const big = path.join(dir, 'tcp');
    fs.writeFileSync(big, `${HEADER}\n`);
    fs.truncateSync(big, (64 << 20) + 1);
    assert.throws(() => sockets.readSocketTables([big]), sockets.TableUnreadable);
    assert.throws(() => sockets.readSocketTables([dir]), sockets.TableUnreadable);
    assert.deepEqual(sockets.readSocketTables([path.join(dir, 'tcp6')]), [], 'a missing tcp6 (IPv6 off) is just absent');
    assert.throws(() => sockets.readSocketTables([path.join(dir, 'none', 'tcp')]), sockets.TableUnreadable, 'a missing tcp is no table');
    // A kernel that does not answer: nothing counts as held, and it says it could not see.
    const verdict = withHelper('/bin/false', () => sockets.notHeldBy(process.pid, [['127.0.0.1', 3001]]));
    assert.deepEqual(verdict, { address: '127.0.0.1:3001', uid: null, unknown: true });
    assert.throws(() => withHelper('/bin/false', () => sockets.askKernel([sockets.listenerQuery(1)])), sockets.TableUnreadable);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('tavelune-sockets answers what /proc prints: the listeners of one port and one connection', { skip: fs.existsSync(helper) ? false : 'build tavelune-sockets first' }, async () => {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const other = net.createServer();
  await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
  const { port: p } = server.address();
  const client = net.connect(p, '127.0.0.1');
  await new Promise((resolve) => client.once('connect', resolve));
  try {
    const proc = sockets.readSocketTables();
    const listeners = withHelper(helper, () => sockets.askKernel([sockets.listenerQuery(p)]));
    assert.deepEqual(listeners, proc.filter((e) => e.listening && e.local.port === p), 'only port p, inode and owner as /proc shows them');
    const ours = ep('127.0.0.1', p);
    const theirs = ep(client.localAddress, client.localPort);
    const query = sockets.connectionQuery(client.localAddress, client.localPort, '127.0.0.1', p);
    const rows = await withHelper(helper, () => sockets.askKernelAsync([query]));
    assert.equal(rows.length, 1);
    assert.equal(sockets.peerOwner(rows, ours, theirs), process.getuid());
    assert.equal(sockets.peerOwner(rows, ours, theirs), sockets.peerOwner(proc, ours, theirs));
    const gone = withHelper(helper, () => sockets.askKernel([sockets.connectionQuery('127.0.0.1', 1, '127.0.0.1', p)]));
    assert.deepEqual(gone, [], 'no such connection is no row');
    const bad = spawnSync(helper, ['connection', 'localhost', '1', '127.0.0.1', '2']);
    assert.equal(bad.status, 64);
  } finally {
    client.destroy();
    server.close();
    other.close();
  }
});

test('the sign-in tells the phone from a local connection whose owner could not be seen', async () => {
  const signin = require(path.join(lib, 'console-signin.js'));
  const socket = (remoteAddress) => ({ localAddress: '127.0.0.1', localPort: 3001, remoteAddress, remotePort: 40000 });
  const peerRow = (remote) => ({ local: ep(remote, 40000), remote: ep('127.0.0.1', 3001), listening: false, uid: 1234, inode: '1' });
  const cases = [
    { why: 'the kernel did not answer', remote: '127.0.0.1', ask: async () => { throw new sockets.TableUnreadable('x'); }, want: null },
    { why: 'a loopback peer nobody holds', remote: '127.0.0.1', ask: async () => [], want: null },
    { why: 'a mapped loopback peer nobody holds', remote: '::ffff:127.0.0.2', ask: async () => [], want: null },
    { why: 'a loopback peer of another user', remote: '127.0.0.1', ask: async () => [peerRow('127.0.0.1')], want: { uid: 1234 } },
    { why: 'a peer on another machine (the phone)', remote: '192.0.2.7', ask: async () => [], want: { uid: null } },
    { why: 'no answer about the phone either', remote: '192.0.2.7', ask: async () => { throw new sockets.TableUnreadable('x'); }, want: null },
  ];
  for (const c of cases) {
    if (process.platform === 'linux') assert.deepEqual(await signin.peerOf(socket(c.remote), c.ask), c.want, c.why);
  }
});
