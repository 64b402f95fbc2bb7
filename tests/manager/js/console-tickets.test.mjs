// The console's sign-in tickets (resources/app-tools/lib/console-tickets.js): minutes, once,
// hashed at rest, and settled by one unlink when redeemers race.
//   node --test tests/manager/js/
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { root } from './support.mjs';

const modulePath = path.join(root, 'resources', 'app-tools', 'lib', 'console-tickets.js');
const tickets = createRequire(import.meta.url)(modulePath);

function folder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-tickets-'));
  return { state: dir, dir: tickets.ticketDir(dir), cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

test('a ticket signs in once, within its lifetime, and is never stored as itself', (t) => {
  const f = folder();
  t.after(f.cleanup);
  const now = Date.parse('2026-01-01T00:00:00Z');
  const a = tickets.mint(f.dir, { now });
  const b = tickets.mint(f.dir, { now });
  assert.notEqual(a, b);
  assert.match(a, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(fs.statSync(f.dir).mode & 0o777, 0o700);
  for (const name of fs.readdirSync(f.dir)) {
    assert.match(name, /^[0-9a-f]{64}$/);
    assert.equal(fs.statSync(path.join(f.dir, name)).mode & 0o777, 0o600);
    assert.ok(!fs.readFileSync(path.join(f.dir, name), 'utf8').includes(a));
  }
  const cases = [
    { why: 'live', ticket: a, at: now + tickets.TTL_MS - 1, want: true },
    { why: 'used', ticket: a, at: now + 1, want: false },
    { why: 'expired (and gone afterwards)', ticket: b, at: now + tickets.TTL_MS, want: false },
    { why: 'expired ticket, tried again before expiry', ticket: b, at: now, want: false },
    { why: 'unknown', ticket: 'A'.repeat(43), at: now, want: false },
    { why: 'not a string', ticket: null, at: now, want: false },
    { why: 'a path', ticket: `../${path.basename(f.state)}`, at: now, want: false },
  ];
  for (const c of cases) assert.equal(tickets.redeem(f.dir, c.ticket, { now: c.at }), c.want, c.why);
  assert.deepEqual(fs.readdirSync(f.dir), []);

  // A clock set back must not stretch a ticket's life past the limit.
  const c = tickets.mint(f.dir, { now: now + tickets.TTL_MS * 10 });
  assert.equal(tickets.redeem(f.dir, c, { now }), false);
});

test('expired tickets and leftovers are swept on mint, and the newest stay live under the cap', (t) => {
  const f = folder();
  t.after(f.cleanup);
  const now = Date.parse('2026-01-01T00:00:00Z');
  const old = tickets.mint(f.dir, { now: now - tickets.TTL_MS - 1 });
  fs.writeFileSync(path.join(f.dir, '.dead.tmp'), '');
  fs.utimesSync(path.join(f.dir, '.dead.tmp'), new Date(now - 3600e3), new Date(now - 3600e3));
  const minted = [];
  for (let i = 0; i < tickets.MAX_LIVE + 5; i++) minted.push(tickets.mint(f.dir, { now: now + i }));
  const names = fs.readdirSync(f.dir);
  assert.equal(names.length, tickets.MAX_LIVE);
  assert.ok(names.every((n) => /^[0-9a-f]{64}$/.test(n)), names.join(' '));
  assert.equal(tickets.redeem(f.dir, old, { now }), false);
  // The five oldest made room; the newest (what the panel shows) still sign in.
  assert.deepEqual(minted.slice(0, 5).map((x) => tickets.redeem(f.dir, x, { now: now + 100 })), [false, false, false, false, false]);
  assert.equal(tickets.redeem(f.dir, minted.at(-1), { now: now + 100 }), true);
});

test('a ticket folder that is a link or another user\'s is refused, not followed', (t) => {
  const f = folder();
  t.after(f.cleanup);
  const elsewhere = path.join(f.state, 'elsewhere');
  fs.mkdirSync(elsewhere);
  fs.symlinkSync(elsewhere, f.dir);
  assert.throws(() => tickets.mint(f.dir), /not a folder/);
  assert.deepEqual(fs.readdirSync(elsewhere), []);
  if (process.getuid() === 0) {
    fs.unlinkSync(f.dir);
    fs.mkdirSync(f.dir, { mode: 0o700 });
    fs.chownSync(f.dir, 65534, 65534);
    assert.throws(() => tickets.mint(f.dir), /another user/);
  }
});

test('processes racing to redeem one ticket: exactly one wins', async (t) => {
  const f = folder();
  t.after(f.cleanup);
  const racers = 6;
  for (let round = 0; round < 3; round++) {
    const ticket = tickets.mint(f.dir);
    // Each racer loads the module, says so, and redeems when its stdin gets the go.
    const script = `const t = require(${JSON.stringify(modulePath)});
      process.stdout.write('ready\\n');
      process.stdin.once('data', () => { process.stdout.write(String(t.redeem(${JSON.stringify(f.dir)}, ${JSON.stringify(ticket)}))); process.exit(0); });`;
    const children = Array.from({ length: racers }, () => spawn(process.execPath, ['-e', script], { stdio: ['pipe', 'pipe', 'inherit'] }));
    const outputs = children.map((child) => new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (c) => (out += c));
      child.on('error', reject);
      child.on('exit', () => resolve(out.replace('ready\n', '')));
    }));
    await Promise.all(children.map((child) => new Promise((resolve) => child.stdout.once('data', resolve))));
    for (const child of children) child.stdin.write('go\n');
    const results = await Promise.all(outputs);
    assert.equal(results.filter((r) => r === 'true').length, 1, `round ${round}: ${results}`);
    assert.equal(results.filter((r) => r === 'false').length, racers - 1, `round ${round}: ${results}`);
  }
});

test('a handed-over ticket signs in only with the value the app bound it to, once', (t) => {
  const f = folder();
  t.after(f.cleanup);
  const now = Date.parse('2026-01-01T00:00:00Z');
  const ticket = tickets.mint(f.dir, { now });
  // What the app does: the ticket's file renamed after the hash of a value put in the address.
  const value = 'V'.repeat(43);
  const hash = (s) => createHash('sha256').update(s).digest('hex');
  fs.renameSync(path.join(f.dir, hash(ticket)), path.join(f.dir, `desktop-${hash(value)}`));
  for (const given of [undefined, null, '', 'W'.repeat(43), ticket, `${value}x`, '../x']) {
    assert.equal(tickets.redeemHandedOver(f.dir, given, { now }), false, String(given));
  }
  assert.equal(tickets.redeem(f.dir, ticket, { now }), false, 'nor by the ticket itself');
  assert.equal(tickets.redeemHandedOver(f.dir, value, { now: now + tickets.TTL_MS }), false, 'expired');
  const next = tickets.mint(f.dir, { now });
  fs.renameSync(path.join(f.dir, hash(next)), path.join(f.dir, `desktop-${hash(value)}`));
  assert.equal(tickets.redeemHandedOver(f.dir, value, { now }), true);
  assert.equal(tickets.redeemHandedOver(f.dir, value, { now }), false, 'spent');
});
