// The console's register guard (console-auth.mjs) against the way the console's router (Express
// 4) reads a request target: url.parse's path, case-insensitive, one trailing slash allowed.
// Whatever that router would send to the register route must be refused without the setup key.
// The real router is checked in tests/console/real-console.mjs.
//   node --test tests/manager/js/
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { parse } from 'node:url';

import { root } from './support.mjs';

const { handleTavelunePaths, SETUP_HEADER } = await import(path.join(root, 'resources/app-tools/lib/console-auth.mjs'));

const routerReachesRegister = (target) => /^\/api\/auth\/register\/?$/i.test(parse(target).pathname ?? '');

// Runs the guard on one request: 'served' when the console's own handlers would get it, else the
// status the guard answered.
function guard(method, target, headers = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tvl-guard-'));
  const statePath = path.join(dir, 'cloudcli.json');
  fs.writeFileSync(statePath, JSON.stringify({ setupKey: 'the-setup-key-0123456789' }));
  let status = null;
  const res = { writeHead: (s) => (status = s), setHeader() {}, end() {}, headersSent: false };
  try {
    const ours = handleTavelunePaths({ method, url: target, headers }, res, { port: 1, statePath });
    return ours ? status : 'served';
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('every spelling the router takes to register is refused without the setup key', () => {
  const cases = [
    // [target, what the guard answers]
    ['/api/auth/register', 403],
    ['/API/Auth/Register/', 403],
    ['/api/auth/register?x=1', 403],
    ['/api/auth/%72egister', 403],
    ['//api//auth/register', 403],
    // Read by url.parse, not as plain text: refused before any route.
    ['http://x/api/auth/register', 400],
    ['/api/auth/register#x', 400],
    ['http://x/API/auth/register/#x', 400],
    ['HTTP://x:1/api/auth/register?y', 400],
    ['/api\\auth\\register', 400],
    ['/api/auth/register\t', 400],
    ['/api/auth/regist\u00e9r', 400],
    ['*', 400],
    // Not the register route: served by the console.
    ['/api/auth/login', 'served'],
    ['/api/auth/register;x', 'served'],
    ['/api/projects?path=%2Fhome%2Fme&q=a|b[0]{}', 'served'],
  ];
  for (const [target, want] of cases) {
    const got = guard('POST', target);
    assert.equal(got, want, target);
    if (routerReachesRegister(target)) assert.notEqual(got, 'served', `${target} reaches register unguarded`);
  }
});

test('the manager, with its setup key, reaches register; other methods and paths pass through', () => {
  assert.equal(guard('POST', '/api/auth/register', { [SETUP_HEADER]: 'the-setup-key-0123456789' }), 'served');
  assert.equal(guard('POST', '/api/auth/register', { [SETUP_HEADER]: 'a-wrong-key-0123456789' }), 403);
  assert.equal(guard('GET', '/api/auth/register'), 'served');
  assert.equal(guard('GET', '/'), 'served');
});
