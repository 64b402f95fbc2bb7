// Installs the CloudCLI console for the user into ~/.tavelune/cloudcli/ from the npm registry,
// pinned by the package-lock.json that ships in app-tools/cloudcli/:
//   1. npm ci --ignore-scripts: every package at its locked version and integrity, no scripts;
//   2. npm rebuild of the packages named in that package.json's "nativeModules" only, compiled
//      from source against this Node.js's headers (no prebuilt binaries fetched from elsewhere);
//   3. each native module loaded once by this Node.js;
//   4. the marker file written last, so an install cut short anywhere is redone by the next start.
// npm's own output goes to ~/.tavelune/cloudcli-install.log; progress lines go to stdout.
// npm runs in a process group of its own, recorded in the install folder, so that the next
// install can end what a killed one left compiling before it starts over.

'use strict';

const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const { onPath } = require('./executables.js');
const { alive } = require('./processes.js');
const { Failure } = require('./failure.js');

const MARKER = '.tavelune-install.json';
const JOB = '.tavelune-install-job.json';
const LEFTOVER_WAIT_MS = 3000;
const ENTRY = ['node_modules', '@siteboon', 'claude-code-ui', 'server', 'cli.js'];

// What ships with the app: the package.json and lock, and the native module list.
function shipped(sourceDir) {
  const pkgText = fs.readFileSync(path.join(sourceDir, 'package.json'), 'utf8');
  const lockText = fs.readFileSync(path.join(sourceDir, 'package-lock.json'), 'utf8');
  const pkg = JSON.parse(pkgText);
  const natives = Array.isArray(pkg.nativeModules) ? pkg.nativeModules.filter((n) => typeof n === 'string') : [];
  // Rebuilt with this Node.js's module ABI, so a new runtime means a new install.
  const fingerprint = crypto.createHash('sha256')
    .update(pkgText).update('\0').update(lockText).update('\0')
    .update(`${process.platform}-${process.arch}-abi${process.versions.modules}`)
    .digest('hex');
  return { pkgText, lockText, natives, fingerprint };
}

function entryPath(appDir) {
  return path.join(appDir, ...ENTRY);
}

function isInstalled(appDir, sourceDir) {
  let marker;
  try {
    marker = JSON.parse(fs.readFileSync(path.join(appDir, MARKER), 'utf8'));
  } catch {
    return false;
  }
  return marker && marker.fingerprint === shipped(sourceDir).fingerprint && fs.existsSync(entryPath(appDir));
}

// ------------------------------------------------------------------ tools


// npm's own script, run with this Node.js so that its install scripts and node-gyp see the same
// runtime the console will run on: a shipped copy beside the runtime, else the npm on PATH.
function findNpm(runtimeDir, envPath) {
  const candidates = [];
  if (runtimeDir) candidates.push(path.join(runtimeDir, 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js'));
  const npm = onPath('npm', envPath);
  if (npm) {
    let real = npm;
    try {
      real = fs.realpathSync(npm);
    } catch {}
    if (real.endsWith('.js')) candidates.push(real);
    candidates.push(path.join(path.dirname(npm), '..', 'lib', 'node_modules', 'npm', 'bin', 'npm-cli.js'));
  }
  return candidates.find((c) => fs.existsSync(c)) || null;
}

// Folder holding include/node/node.h for this Node.js: the shipped runtime's, else the one of
// the Node.js installation this runs from.
function findHeaders(runtimeDir) {
  const dirs = [runtimeDir, path.dirname(path.dirname(process.execPath))].filter(Boolean);
  return dirs.find((d) => fs.existsSync(path.join(d, 'include', 'node', 'node.h'))) || null;
}

// Everything the build needs that is not there, by name, for one clear message.
function missingTools(env, runtimeDir) {
  const missing = [];
  if (!findNpm(runtimeDir, env.PATH)) missing.push('npm');
  if (!['c++', 'g++', 'clang++'].some((c) => onPath(c, env.PATH))) missing.push('C++ 编译器');
  if (!onPath('make', env.PATH)) missing.push('make');
  if (!onPath('python3', env.PATH)) missing.push('python3');
  return missing;
}

function toolHint(missing) {
  if (process.platform === 'darwin') return '请先运行 xcode-select --install，并安装 Node.js 自带的 npm';
  const apt = [];
  if (missing.includes('C++ 编译器') || missing.includes('make')) apt.push('build-essential');
  if (missing.includes('python3')) apt.push('python3');
  if (missing.includes('npm')) apt.push('npm');
  return `例如：sudo apt install ${apt.join(' ')}`;
}

// ------------------------------------------------------------------ running npm

// A step of an install that was killed may still be running (npm, node-gyp, the compiler): its
// group is ended when its leader still works in the install folder. Where /proc is missing the
// pid cannot be checked, so it is left alone.
async function endLeftover(appDir) {
  const job = path.join(appDir, JOB);
  let pid = null;
  try {
    pid = JSON.parse(fs.readFileSync(job, 'utf8')).pid;
  } catch {}
  fs.rmSync(job, { force: true });
  if (!Number.isInteger(pid) || pid <= 1 || !alive(pid)) return;
  const here = fs.realpathSync(appDir);
  if (workingIn(pid) !== here) return;
  try {
    process.kill(-pid, 'SIGKILL');
  } catch {}
  const deadline = Date.now() + LEFTOVER_WAIT_MS;
  while (workingIn(pid) === here && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
}

// The working folder of a running process; null once it has ended (a zombie has none).
function workingIn(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/cwd`);
  } catch {
    return null;
  }
}

function runLogged(argv, { cwd, env, log }) {
  fs.appendFileSync(log, `\n$ ${argv.map((a) => JSON.stringify(a)).join(' ')}\n`, { mode: 0o600 });
  const fd = fs.openSync(log, 'a', 0o600);
  const job = path.join(cwd, JOB);
  return new Promise((resolve) => {
    let child;
    try {
      child = childProcess.spawn(argv[0], argv.slice(1), { cwd, env, stdio: ['ignore', fd, fd], detached: true });
    } catch (e) {
      fs.closeSync(fd);
      return resolve({ code: null, error: e.message });
    }
    fs.closeSync(fd);
    if (child.pid) fs.writeFileSync(job, JSON.stringify({ pid: child.pid }) + '\n', { mode: 0o600 });
    child.on('error', (e) => resolve({ code: null, error: e.message }));
    child.on('exit', (code, signal) => {
      fs.rmSync(job, { force: true });
      resolve({ code, signal });
    });
  });
}

// The last "npm error" lines of the log say more than a bare exit code.
function npmReason(log) {
  let text = '';
  try {
    text = fs.readFileSync(log, 'utf8').slice(-20000);
  } catch {}
  const lines = text.split('\n').filter((l) => /^npm (error|ERR!)/.test(l));
  const code = lines.map((l) => /^npm (?:error|ERR!) code (\S+)/.exec(l)).find(Boolean);
  if (code && /^(ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH)$/.test(code[1])) return '无法连接 npm 仓库';
  if (code && code[1] === 'ENOSPC') return '磁盘空间不足';
  return code ? `npm ${code[1]}` : null;
}

// ------------------------------------------------------------------ install

async function install({ appDir, sourceDir, runtimeDir, log, say }) {
  const ship = shipped(sourceDir);
  const env = { ...process.env };
  // Install scripts and node-gyp find this Node.js first.
  env.PATH = [path.dirname(process.execPath), env.PATH].filter(Boolean).join(path.delimiter);

  const missing = missingTools(env, runtimeDir);
  if (missing.length) {
    throw new Failure(`无法安装 CloudCLI：缺少 ${missing.join('、')}`, toolHint(missing));
  }
  const npm = findNpm(runtimeDir, env.PATH);
  const headers = findHeaders(runtimeDir);
  const started = Date.now();

  fs.mkdirSync(appDir, { recursive: true, mode: 0o700 });
  fs.rmSync(path.join(appDir, MARKER), { force: true });
  await endLeftover(appDir);
  fs.writeFileSync(path.join(appDir, 'package.json'), ship.pkgText);
  fs.writeFileSync(path.join(appDir, 'package-lock.json'), ship.lockText);
  fs.writeFileSync(log, `CloudCLI install ${new Date().toISOString()} with Node.js ${process.version}\n`, { mode: 0o600 });

  say('正在安装 CloudCLI 控制台（首次启动需要几分钟）…');
  const common = ['--no-audit', '--no-fund', '--no-update-notifier', '--loglevel=warn'];
  let r = await runLogged([process.execPath, npm, 'ci', '--ignore-scripts', ...common], { cwd: appDir, env, log });
  if (r.code !== 0) {
    const why = r.error || npmReason(log);
    throw new Failure(`CloudCLI 安装失败${why ? `：${why}` : ''}`, `详见 ${log}`);
  }

  say(`正在编译 CloudCLI 的原生模块（${ship.natives.join('、')}）…`);
  const buildEnv = { ...env, npm_config_build_from_source: 'true' };
  if (headers) buildEnv.npm_config_nodedir = headers;
  r = await runLogged([process.execPath, npm, 'rebuild', '--foreground-scripts', ...common, ...ship.natives], { cwd: appDir, env: buildEnv, log });
  if (r.code !== 0) throw new Failure('CloudCLI 的原生模块编译失败', `详见 ${log}`);

  const load = ship.natives.map((n) => `require(${JSON.stringify(n)});`).join('');
  r = await runLogged([process.execPath, '-e', load], { cwd: appDir, env, log });
  if (r.code !== 0) throw new Failure('CloudCLI 的原生模块无法加载', `详见 ${log}`);

  const marker = { fingerprint: ship.fingerprint, node: process.version, installedAt: new Date().toISOString() };
  fs.writeFileSync(path.join(appDir, MARKER), JSON.stringify(marker, null, 2) + '\n', { mode: 0o600 });
  say(`CloudCLI 安装完成（用时 ${Math.round((Date.now() - started) / 1000)} 秒）`);
}

module.exports = { install, isInstalled, entryPath, shipped, missingTools };
