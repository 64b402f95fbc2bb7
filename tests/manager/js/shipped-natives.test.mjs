// The console's native modules built with the app (resources/console-natives): placed after their
// sha256 matched, without build tools or npm rebuild; a damaged one is a clear failure; a
// manifest for another runtime or another module version leaves that module to be compiled.
//   node --test tests/manager/js/shipped-natives.test.mjs
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { describe, test } from 'node:test';

import { consoleSource, freePort, node, sandbox } from './support.mjs';

const lock = JSON.parse(fs.readFileSync(path.join(consoleSource, 'package-lock.json'), 'utf8'));
const BUILT = ['better-sqlite3', 'node-pty', 'sqlite3'];
const runtime = JSON.parse(spawnSync(node, ['-p', 'JSON.stringify({ abi: process.versions.modules, platform: process.platform, arch: process.arch })'],
  { encoding: 'utf8' }).stdout);
const binary = (name) => Buffer.from(`\x7fELF fake binary of ${name}`);

// What a packaged build ships: a binary per module and the manifest of their sums, changed by `edit`.
function shipNatives(box, edit = () => {}) {
  const dir = path.join(box.resources, 'console-natives');
  const modules = {};
  for (const name of BUILT) {
    const rel = `build/Release/${name.replace(/-/g, '_')}.node`;
    fs.mkdirSync(path.dirname(path.join(dir, name, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, name, rel), binary(name));
    const locked = lock.packages[`node_modules/${name}`];
    modules[name] = { version: locked.version, integrity: locked.integrity,
      files: { [rel]: crypto.createHash('sha256').update(binary(name)).digest('hex') } };
  }
  const manifest = { ...runtime, node: 'v22', modules };
  edit(manifest, dir);
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify(manifest));
  return dir;
}

async function box(opts) {
  const b = sandbox({ ownTree: true, ...opts });
  b.env.TAVELUNE_CONSOLE_PORT = String(await freePort());
  return b;
}

test('without build tools, the shipped binaries are placed and nothing is compiled', async () => {
  const b = await box({ tools: false });
  try {
    shipNatives(b);
    const r = b.run(['start']);
    assert.equal(r.code, 0, r.lines.join('\n'));
    assert.ok(r.lines.some((l) => l.includes('正在放入 CloudCLI 的原生模块')), r.lines.join('\n'));
    assert.deepEqual(b.npmRuns().map((x) => x.verb), ['ci']);
    const appDir = path.join(b.env.HOME, '.tavelune', 'cloudcli');
    for (const name of BUILT) {
      const placed = fs.readFileSync(path.join(appDir, 'node_modules', name, 'build', 'Release', `${name.replace(/-/g, '_')}.node`));
      assert.deepEqual(placed, binary(name), name);
    }
    assert.equal(b.run(['status']).answer.installed, true);
  } finally {
    b.cleanup();
  }
});

describe('damaged shipped binaries: named, nothing installed, no compiler run', { concurrency: true }, () => {
  const cases = [
    { name: 'a binary changed', edit: (m, dir) => fs.appendFileSync(path.join(dir, 'node-pty', Object.keys(m.modules['node-pty'].files)[0]), 'x'),
      detail: 'node-pty/build/Release/node_pty.node: sha256 differs' },
    { name: 'a binary gone', edit: (m, dir) => fs.rmSync(path.join(dir, 'sqlite3'), { recursive: true }),
      detail: 'sqlite3/build/Release/sqlite3.node: ENOENT' },
    { name: 'a path out of the module', edit: (m) => (m.modules.sqlite3.files = { '../../evil.node': 'x' }),
      detail: 'sqlite3/../../evil.node: not a path inside the module' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const b = await box({ tools: false });
      try {
        shipNatives(b, c.edit);
        const r = b.run(['start']);
        assert.equal(r.code, 1);
        assert.equal(r.answer.error, `CloudCLI 安装失败（放入原生模块）：随应用提供的原生模块已损坏（${c.detail}）`);
        assert.match(r.answer.hint, /^请重新安装 Tavelune 后再连接；详见 /);
        assert.equal(fs.existsSync(path.join(b.env.HOME, '.tavelune', 'cloudcli')), false);
        assert.deepEqual(b.npmRuns().map((x) => x.verb), ['ci']);
      } finally {
        b.cleanup();
      }
    });
  }

  test('a manifest that is not one', async () => {
    const b = await box({ tools: false });
    try {
      shipNatives(b);
      fs.writeFileSync(path.join(b.resources, 'console-natives', 'manifest.json'), '{"modu');
      const r = b.run(['start']);
      assert.equal(r.answer.error, 'CloudCLI 安装失败（放入原生模块）：随应用提供的原生模块已损坏（manifest.json: not a manifest）');
      assert.deepEqual(b.npmRuns(), []);
    } finally {
      b.cleanup();
    }
  });
});

describe('binaries built for something else are compiled instead', { concurrency: true }, () => {
  const cases = [
    { name: 'another module ABI', edit: (m) => (m.abi = '1'), compiled: BUILT },
    { name: 'another processor', edit: (m) => (m.arch = 'riscv64'), compiled: BUILT },
    { name: 'another version of one module', edit: (m) => (m.modules.sqlite3.version = '5.0.0'), compiled: ['sqlite3'] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const b = await box();
      try {
        shipNatives(b, c.edit);
        const r = b.run(['start']);
        assert.equal(r.code, 0, r.lines.join('\n'));
        const rebuilt = b.npmRuns().filter((x) => x.verb === 'rebuild').flatMap((x) => x.args.filter((a) => !a.startsWith('-')));
        assert.deepEqual(rebuilt.sort(), c.compiled);
      } finally {
        b.cleanup();
      }
    });
  }

  test('and without build tools that is named', async () => {
    const b = await box({ tools: false });
    try {
      shipNatives(b, (m) => (m.modules['node-pty'].integrity = 'sha512-other'));
      const r = b.run(['start']);
      assert.equal(r.answer.error, '无法安装 CloudCLI：缺少 C++ 编译器、make、python3');
      assert.deepEqual(b.npmRuns().map((x) => x.verb), ['ci']);
    } finally {
      b.cleanup();
    }
  });
});

test('new shipped binaries (an app upgrade) reinstall the console without build tools, keeping its data', async () => {
  const b = await box({ tools: false });
  try {
    const dir = shipNatives(b);
    const first = b.run(['start']);
    assert.equal(first.code, 0);
    b.run(['stop']);
    const db = path.join(b.env.HOME, '.tavelune', 'cloudcli-data', 'auth.db');
    const data = fs.readFileSync(db, 'utf8');
    assert.equal(b.run(['status']).answer.installed, true);
    const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
    fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ ...manifest, node: 'v22.99.0' }));
    assert.equal(b.run(['status']).answer.installed, false);
    const again = b.run(['start']);
    assert.equal(again.code, 0, again.lines.join('\n'));
    assert.deepEqual(b.npmRuns().map((x) => x.verb), ['ci', 'ci']);
    assert.equal(fs.readFileSync(db, 'utf8'), data, 'the console database is kept');
    assert.equal(again.answer.adminPassword, undefined, 'the administrator is the one set up before');
    assert.equal(b.state().adminPassword, first.answer.adminPassword);
  } finally {
    b.cleanup();
  }
});
