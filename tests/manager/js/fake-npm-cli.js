#!/usr/bin/env node
// Stands in for npm in the manager's tests. `config get registry` names an address that cannot
// resolve; `ci` logs a tarball fetch per locked package (as npm does at --loglevel=http) and lays
// out node_modules with fake-cloudcli.mjs as the console and empty native modules (bcrypt with a
// prebuilt binary for this machine, as its tarball has); `rebuild`
// records its environment. Every run but `config` is appended to $FAKE_NPM_LOG.
//   FAKE_NPM_FAIL=ci|rebuild     that step fails with npm's error code $FAKE_NPM_CODE (ENOTFOUND)
//   FAKE_NPM_KILL=ci|rebuild     that step's npm is killed (SIGKILL) half-way
//   FAKE_NPM_HANG=ci|rebuild     that step starts a compiler stand-in and waits for ever
//   FAKE_NATIVE_BROKEN=1         the native modules throw when loaded
//   FAKE_NPM_PAUSE_MS            how long `ci` pauses half-way (1200)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [verb, ...args] = process.argv.slice(2);
if (verb === 'config') {
  console.log('http://registry.invalid/');
  process.exit(0);
}
const hang = process.env.FAKE_NPM_HANG === verb;
const compiler = hang ? spawn('sleep', ['600'], { stdio: 'ignore' }) : null;
fs.appendFileSync(process.env.FAKE_NPM_LOG, JSON.stringify({
  verb, args, cwd: process.cwd(), pid: process.pid, compilerPid: compiler?.pid ?? null,
  nodedir: process.env.npm_config_nodedir ?? null,
  fromSource: process.env.npm_config_build_from_source ?? null,
}) + '\n');
if (hang) setInterval(() => {}, 60000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (verb === 'ci') {
  const lock = JSON.parse(fs.readFileSync('package-lock.json', 'utf8'));
  const tarballs = Object.entries(lock.packages).filter(([k]) => k !== '').map(([, v]) => v.resolved);
  // Half now, a pause the manager's log reader sees, then the rest.
  const half = Math.floor(tarballs.length / 2);
  for (const url of tarballs.slice(0, half)) console.error(`npm http fetch GET 200 ${url} 3ms (cache miss)`);
  await sleep(Number(process.env.FAKE_NPM_PAUSE_MS || 1200));
  if (process.env.FAKE_NPM_KILL === verb) process.kill(process.pid, 'SIGKILL');
  for (const url of tarballs.slice(half)) console.error(`npm http fetch GET 200 ${url} 3ms (cache miss)`);
}
if (verb === 'rebuild' && process.env.FAKE_NPM_KILL === verb) process.kill(process.pid, 'SIGKILL');
if (process.env.FAKE_NPM_FAIL === verb) {
  console.error(`npm error code ${process.env.FAKE_NPM_CODE || 'ENOTFOUND'}`);
  process.exit(1);
}
if (verb === 'ci') {
  fs.rmSync('node_modules', { recursive: true, force: true });
  const pkg = path.join('node_modules', '@siteboon', 'claude-code-ui');
  fs.mkdirSync(path.join(pkg, 'server'), { recursive: true });
  fs.copyFileSync(path.join(import.meta.dirname, 'fake-cloudcli.mjs'), path.join(pkg, 'server', 'cli.js'));
  fs.writeFileSync(path.join(pkg, 'package.json'), '{"type":"module"}');
  for (const name of JSON.parse(fs.readFileSync('package.json', 'utf8')).nativeModules) {
    fs.mkdirSync(path.join('node_modules', name), { recursive: true });
    fs.writeFileSync(path.join('node_modules', name, 'index.js'),
      "if (process.env.FAKE_NATIVE_BROKEN) throw new Error('wrong module ABI'); module.exports = {};");
    // bcrypt's tarball carries binaries for the common systems, as the real one does.
    if (name === 'bcrypt') {
      const dir = path.join('node_modules', name, 'prebuilds', `${process.platform}-${process.arch}`);
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, 'bcrypt.glibc.node'), '');
    }
  }
}
