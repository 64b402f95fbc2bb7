// One first connect of the real console from an unpacked package, run by nocc-console.sh with the
// build tools hidden: `start` as the app's click runs it, to a healthy console. Checks that
// nothing was compiled and no script ran (so nothing but npm's registry was asked), then prints
// the download time, the time after it, and click to running.
//   node nocc-console.mjs <unpacked usr/> <fresh HOME> <empty npm cache>
// NOCC_WHOLE=1 also prints what shipping the installed console whole would weigh (xz) and how
// long copying it into place takes.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const [usr, home, cache] = process.argv.slice(2);
const node = path.join(usr, 'lib', 'tavelune', 'runtime', 'bin', 'node');
const resources = path.join(usr, 'share', 'tavelune', 'resources');
const manager = path.join(resources, 'app-tools', 'cloudcli-manager.js');
assert.ok(fs.existsSync(path.join(resources, 'console-natives', 'manifest.json')), 'the package ships the console native modules');

const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => {
    const { port: free } = s.address();
    s.close(() => resolve(free));
  });
});
const env = { ...process.env, HOME: home, npm_config_cache: cache, TAVELUNE_CONSOLE: 'cloudcli', TAVELUNE_CONSOLE_PORT: String(port) };
const call = (verb) => JSON.parse(spawnSync(node, [manager, verb], { env, encoding: 'utf8' }).stdout.trim().split('\n').at(-1));
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

// start, with each progress step's first line timed as it arrives.
function start() {
  return new Promise((resolve, reject) => {
    const began = Date.now();
    const steps = {};
    const child = spawn(node, [manager, 'start'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let pending = '';
    let last = '';
    child.stdout.setEncoding('utf8').on('data', (c) => {
      const lines = (pending + c).split('\n');
      pending = lines.pop();
      for (const line of lines) {
        last = line;
        if (!line.startsWith('{"progress"')) console.log(`  manager: ${line}`);
        else steps[JSON.parse(line).progress.step] ??= Date.now() - began;
      }
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      const answer = JSON.parse((last + pending).trim() || '{}');
      code === 0 ? resolve({ steps, totalMs: Date.now() - began, answer }) : reject(new Error(`start failed: ${JSON.stringify(answer)}`));
    });
  });
}

try {
  const run = await start();
  const status = call('status');
  assert.deepEqual([status.running, status.healthy, status.installed], [true, true, true], JSON.stringify(status));

  const log = fs.readFileSync(path.join(home, '.tavelune', 'cloudcli-install.log'), 'utf8');
  assert.match(log, /# built with the app, placed after their sha256 matched: better-sqlite3 node-pty sqlite3/);
  // No npm rebuild, no node-gyp, no prebuild-install (whose download goes elsewhere).
  assert.doesNotMatch(log, /^\$ .*"rebuild"|^gyp (info|ERR)|^prebuild-install/m, 'nothing compiled, no install script ran');
  const fetched = [...log.matchAll(/^npm http fetch GET 200 (\S+)/gm)].map((m) => m[1]);
  const cacheHits = [...log.matchAll(/^npm http cache \S+?@(\S+\.tgz)/gm)].map((m) => m[1]);
  const origins = [...new Set([...fetched, ...cacheHits].filter((u) => u.endsWith('.tgz')).map((u) => new URL(u).origin))];
  assert.equal(origins.length, 1, `one registry: ${origins}`);
  const cached = spawnSync('du', ['-sb', cache], { encoding: 'utf8' }).stdout.split('\t')[0];

  const downloadMs = run.steps.native ?? run.steps.check;
  console.log('\nno build tools: fresh HOME, empty npm cache → start → healthy, native modules placed, nothing compiled: ok');
  console.log(`npm fetches:             ${fetched.length}, all from ${origins[0]} (${(Number(cached) / 1048576).toFixed(0)} MiB cached, empty before)`);
  console.log(`download (npm ci):       ${seconds(downloadMs)}`);
  console.log(`place + check:           ${seconds(run.steps.done - downloadMs)}`);
  console.log(`after the download:      ${seconds(run.totalMs - downloadMs)} (to running, goal: at most 30 s)`);
  console.log(`click to running:        ${seconds(run.totalMs)}`);
  const appDir = path.join(home, '.tavelune', 'cloudcli');
  console.log(`installed console:       ${spawnSync('du', ['-sh', appDir], { encoding: 'utf8' }).stdout.split('\t')[0]}`);

  if (process.env.NOCC_WHOLE) {
    assert.equal(call('stop').stopped, true);
    const xz = spawnSync('sh', ['-c', 'tar -C "$1" -c . | xz -6 -T1 | wc -c', 'sh', appDir], { encoding: 'utf8' });
    const t = Date.now();
    spawnSync('cp', ['-a', appDir, `${appDir}.copy`]);
    const copyMs = Date.now() - t;
    console.log(`shipped whole (xz -6):   ${(Number(xz.stdout) / 1048576).toFixed(1)} MiB more in the .deb`);
    console.log(`copying it into place:   ${seconds(copyMs)}`);
  }
} finally {
  spawnSync(node, [manager, 'stop'], { env, stdio: 'ignore' });
}
