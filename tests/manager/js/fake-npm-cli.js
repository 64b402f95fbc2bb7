#!/usr/bin/env node
// Stands in for npm in the manager's tests. `ci` lays out node_modules with fake-cloudcli.mjs as
// the console and empty native modules; `rebuild` records its environment. Every run is
// appended to $FAKE_NPM_LOG; FAKE_NPM_FAIL=ci|rebuild makes that step fail, FAKE_NPM_HANG=ci|rebuild
// makes it start a compiler stand-in and wait for ever.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [verb, ...args] = process.argv.slice(2);
const hang = process.env.FAKE_NPM_HANG === verb;
const compiler = hang ? spawn('sleep', ['600'], { stdio: 'ignore' }) : null;
fs.appendFileSync(process.env.FAKE_NPM_LOG, JSON.stringify({
  verb, args, cwd: process.cwd(), pid: process.pid, compilerPid: compiler?.pid ?? null,
  nodedir: process.env.npm_config_nodedir ?? null,
  fromSource: process.env.npm_config_build_from_source ?? null,
}) + '\n');
if (hang) setInterval(() => {}, 60000);
if (process.env.FAKE_NPM_FAIL === verb) {
  console.error('npm error code ENOTFOUND');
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
    fs.writeFileSync(path.join('node_modules', name, 'index.js'), 'module.exports = {};');
  }
}
