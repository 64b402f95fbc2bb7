// Installs the CloudCLI console for the user into ~/.tavelune/cloudcli/ from the npm registry,
// pinned by the package-lock.json that ships in app-tools/cloudcli/. Everything happens in a
// staging folder beside it (cloudcli.staging):
//   1. npm ci --ignore-scripts: every package at its locked version and integrity, no scripts;
//      the lock ships without registry addresses, so the staging copy gets each tarball's address
//      on the user's own registry, which spares npm fetching every package's metadata first;
//   2. the packages named in that package.json's "nativeModules" get their binaries: the ones
//      the app's build compiled for this runtime (console-natives.js), each checked against its
//      sha256 first; any other by npm rebuild, compiled from source against this Node.js's
//      headers (no prebuilt binaries fetched from elsewhere), as many at once as there are
//      processors;
//   3. each native module loaded once by this Node.js;
//   4. the marker file written, then the staging folder renamed into place. The console only
//      ever runs from a folder that holds the marker, so nothing half-installed is run; a
//      complete staging folder left by a killed install is moved into place by the next one.
// npm's own output goes to ~/.tavelune/cloudcli-install.log; progress goes to stdout as human
// lines and as JSON lines (install-progress.js). The programs each step runs are recorded in
// the staging folder (install-jobs.js), so the next install ends what a killed one left.

'use strict';

const childProcess = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { onPath } = require('./executables.js');
const { Failure } = require('./failure.js');
const natives = require('./console-natives.js');
const { Jobs, endLeftover } = require('./install-jobs.js');
const { stepName, stepFailed, fileFailed, shippedBroken } = require('./install-failure.js');
const progressLines = require('./install-progress.js');

const MARKER = '.tavelune-install.json';
const ENTRY = ['node_modules', '@siteboon', 'claude-code-ui', 'server', 'cli.js'];

// What ships with the app: the package.json and lock, the native module list, and the manifest
// of the native modules built with the app (nativesDir; none in development builds).
function shipped(sourceDir, nativesDir) {
  const pkgText = fs.readFileSync(path.join(sourceDir, 'package.json'), 'utf8');
  const lockText = fs.readFileSync(path.join(sourceDir, 'package-lock.json'), 'utf8');
  const pkg = JSON.parse(pkgText);
  const names = Array.isArray(pkg.nativeModules) ? pkg.nativeModules.filter((n) => typeof n === 'string') : [];
  let manifestText = '';
  try {
    if (nativesDir) manifestText = fs.readFileSync(path.join(nativesDir, natives.MANIFEST), 'utf8');
  } catch {}
  // Built for this Node.js's module ABI, so a new runtime or new shipped binaries mean a new install.
  const fingerprint = crypto.createHash('sha256')
    .update(pkgText).update('\0').update(lockText).update('\0')
    .update(`${process.platform}-${process.arch}-abi${process.versions.modules}`)
    .update(manifestText ? `\0${manifestText}` : '')
    .digest('hex');
  return { pkgText, lockText, natives: names, fingerprint };
}

function entryPath(appDir) {
  return path.join(appDir, ...ENTRY);
}

function isInstalled(appDir, sourceDir, nativesDir) {
  let marker;
  try {
    marker = JSON.parse(fs.readFileSync(path.join(appDir, MARKER), 'utf8'));
  } catch {
    return false;
  }
  return marker && marker.fingerprint === shipped(sourceDir, nativesDir).fingerprint && fs.existsSync(entryPath(appDir));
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

function toolsFailure(missing) {
  return new Failure(`无法安装 CloudCLI：缺少 ${missing.join('、')}`, toolHint(missing));
}

function toolHint(missing) {
  if (process.platform === 'darwin') return '请先运行 xcode-select --install，并安装 Node.js 自带的 npm';
  const apt = [];
  if (missing.includes('C++ 编译器') || missing.includes('make')) apt.push('build-essential');
  if (missing.includes('python3')) apt.push('python3');
  if (missing.includes('npm')) apt.push('npm');
  return `例如：sudo apt install ${apt.join(' ')}`;
}


// ------------------------------------------------------------------ the lock and the registry

// The registry npm is configured with for this user (a mirror included); null when npm cannot
// say, and then the lock goes as it ships.
function configuredRegistry(npm, cwd, env) {
  try {
    const out = childProcess.execFileSync(process.execPath, [npm, 'config', 'get', 'registry'], {
      cwd, env, encoding: 'utf8', timeout: 20000, stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
    return /^https?:\/\/\S+$/.test(out) ? out : null;
  } catch {
    return null;
  }
}

// Without an address npm first fetches each package's metadata to find its tarball: one more
// request per package, some of them megabytes. The address of a registry tarball follows from
// the package's name and version.
function withTarballAddresses(lockText, registry) {
  const lock = JSON.parse(lockText);
  const base = registry.endsWith('/') ? registry : `${registry}/`;
  for (const [key, entry] of Object.entries(lock.packages || {})) {
    if (key === '' || !entry || entry.link || entry.inBundle || entry.resolved || typeof entry.version !== 'string') continue;
    const name = typeof entry.name === 'string' ? entry.name : key.slice(key.lastIndexOf('node_modules/') + 'node_modules/'.length);
    entry.resolved = `${base}${name}/-/${name.split('/').pop()}-${entry.version}.tgz`;
  }
  return JSON.stringify(lock, null, 2) + '\n';
}

// ------------------------------------------------------------------ steps

const COMMON = ['--no-audit', '--no-fund', '--no-update-notifier'];

async function download({ jobs, npm, env, log, lockText, progress }) {
  const text = '正在下载 CloudCLI 软件包…';
  progress('download', text);
  const count = progressLines.downloadCounter(progressLines.fetchCount(JSON.parse(lockText)), (percent) => progress('download', text, percent));
  const stop = progressLines.followLog(log, count);
  // At "http" npm logs each tarball it fetches, which is how far the download is.
  const ran = await jobs.run([process.execPath, npm, 'ci', '--ignore-scripts', ...COMMON, '--loglevel=http'], { env, log });
  stop();
  if (ran.code !== 0) throw stepFailed('download', ran, log, 'npm ');
}

// A package that carries a binary for this system and processor in its own tarball (verified
// against the lock like the rest of it) loads that one: compiling it would only take minutes.
function carriesPrebuild(staging, name) {
  try {
    const dir = path.join(staging, 'node_modules', name, 'prebuilds', `${process.platform}-${process.arch}`);
    return fs.readdirSync(dir).some((f) => f.endsWith('.node'));
  } catch {
    return false;
  }
}

// Each native module by its own npm, as many at once as there are processors; the first
// failure ends the others. Their output goes to the log one after another, with the time each took.
async function compile({ jobs, npm, env, log, natives: all, progress, staging, runtimeDir }) {
  const prebuilt = all.filter((n) => carriesPrebuild(staging, n));
  const natives = all.filter((n) => !prebuilt.includes(n));
  if (prebuilt.length) fs.appendFileSync(log, `\n# prebuilt in the package, not compiled: ${prebuilt.join(' ')}\n`);
  if (natives.length === 0) return;
  const missing = missingTools(env, runtimeDir);
  if (missing.length) throw toolsFailure(missing);
  const text = `正在编译 CloudCLI 的原生模块（${natives.join('、')}）…`;
  let done = 0;
  progress('native', text, 0);
  const width = Math.max(1, Math.min(natives.length, os.availableParallelism ? os.availableParallelism() : os.cpus().length));
  const queue = [...natives];
  let failure = null;
  const worker = async () => {
    while (queue.length > 0 && failure === null) {
      const name = queue.shift();
      const own = path.join(staging, `.rebuild-${name.replace(/[^\w.-]/g, '_')}.log`);
      fs.writeFileSync(own, '', { mode: 0o600 });
      const began = Date.now();
      const ran = await jobs.run([process.execPath, npm, 'rebuild', '--foreground-scripts', ...COMMON, '--loglevel=warn', name], { env, log: own });
      fs.appendFileSync(log, fs.readFileSync(own));
      fs.appendFileSync(log, `# ${name}: ${((Date.now() - began) / 1000).toFixed(1)} s\n`);
      fs.rmSync(own, { force: true });
      if (ran.code !== 0 && failure === null) {
        failure = ran;
        jobs.endAll();
      }
      if (ran.code === 0) progress('native', text, (++done * 100) / natives.length);
    }
  };
  await Promise.all(Array.from({ length: width }, worker));
  if (failure !== null) throw stepFailed('native', failure, log, 'npm ');
}

// The binaries the app's build made for this runtime, in place of compiling them.
function placeShipped({ log, shippedNatives, names, progress, staging }) {
  if (names.length === 0) return;
  progress('native', `正在放入 CloudCLI 的原生模块（${names.join('、')}）…`);
  try {
    natives.place(shippedNatives, names, staging);
  } catch (e) {
    if (e instanceof natives.Mismatch) throw shippedBroken(e.message, log);
    throw e;
  }
  fs.appendFileSync(log, `\n# built with the app, placed after their sha256 matched: ${names.join(' ')}\n`);
}

async function check({ jobs, env, log, natives, progress }) {
  progress('check', '正在检查 CloudCLI 的原生模块…');
  const load = natives.map((n) => `require(${JSON.stringify(n)});`).join('');
  const ran = await jobs.run([process.execPath, '-e', load], { env, log });
  if (ran.code !== 0) throw stepFailed('check', ran, log, 'Node.js ');
}

// The staging folder takes the install's place; whatever was there goes. A kill between the two
// renames leaves no install but a complete staging folder, which the next install moves in.
function promote(staging, appDir) {
  const old = `${appDir}.old`;
  fs.rmSync(old, { recursive: true, force: true });
  if (fs.existsSync(appDir)) fs.renameSync(appDir, old);
  fs.renameSync(staging, appDir);
  fs.rmSync(old, { recursive: true, force: true });
}

// ------------------------------------------------------------------ install

function stdoutProgress() {
  return progressLines.reporter((line) => process.stdout.write(`${line}\n`));
}

async function install({ appDir, sourceDir, runtimeDir, nativesDir, log, say, progress = stdoutProgress() }) {
  const ship = shipped(sourceDir, nativesDir);
  const staging = `${appDir}.staging`;
  const env = { ...process.env };
  // Install scripts and node-gyp find this Node.js first.
  env.PATH = [path.dirname(process.execPath), env.PATH].filter(Boolean).join(path.delimiter);

  let shippedNatives;
  try {
    shippedNatives = natives.readManifest(nativesDir);
  } catch (e) {
    throw shippedBroken(e.message, log);
  }
  const placed = natives.covered(shippedNatives, JSON.parse(ship.lockText), ship.natives);
  const toBuild = ship.natives.filter((n) => !placed.includes(n));
  // With binaries shipped, the build tools are asked for only if something is left to compile.
  const missing = placed.length ? missingTools(env, runtimeDir).filter((t) => t === 'npm') : missingTools(env, runtimeDir);
  if (missing.length) throw toolsFailure(missing);
  const npm = findNpm(runtimeDir, env.PATH);
  const headers = findHeaders(runtimeDir);
  const started = Date.now();
  const finished = () => {
    progress('done', 'CloudCLI 安装完成');
    say(`CloudCLI 安装完成（用时 ${Math.round((Date.now() - started) / 1000)} 秒）`);
  };

  say('正在安装 CloudCLI 控制台（首次启动需要几分钟）…');
  let lockText;
  let jobs;
  try {
    fs.mkdirSync(path.dirname(appDir), { recursive: true, mode: 0o700 });
    // Older versions built in place, so a killed one may have left its programs in appDir.
    const interrupted = (await endLeftover(staging)) || (fs.existsSync(appDir) ? await endLeftover(appDir) : null);
    if (interrupted) say(`上次的安装在「${stepName(interrupted)}」时中断，现在重新安装…`);
    if (isInstalled(staging, sourceDir, nativesDir)) {
      promote(staging, appDir);
      return finished();
    }
    fs.rmSync(staging, { recursive: true, force: true });
    fs.mkdirSync(staging, { mode: 0o700 });
    fs.writeFileSync(log, `CloudCLI install ${new Date().toISOString()} with Node.js ${process.version}\n`, { mode: 0o600 });
    const registry = configuredRegistry(npm, staging, env);
    lockText = registry ? withTarballAddresses(ship.lockText, registry) : ship.lockText;
    fs.writeFileSync(path.join(staging, 'package.json'), ship.pkgText);
    fs.writeFileSync(path.join(staging, 'package-lock.json'), lockText);
    jobs = new Jobs(staging, 'download');
  } catch (e) {
    if (e instanceof Failure) throw e;
    throw fileFailed('prepare', e, log);
  }

  // A step's own file work that fails (a full disk) is reported as that step's failure.
  const step = async (name, run) => {
    const began = Date.now();
    try {
      jobs.enter(name);
      await run();
      fs.appendFileSync(log, `# step ${name}: ${((Date.now() - began) / 1000).toFixed(1)} s\n`);
    } catch (e) {
      throw e instanceof Failure ? e : fileFailed(name, e, log);
    }
  };
  await step('download', () => download({ jobs, npm, env, log, lockText, progress }));
  const buildEnv = { ...env, npm_config_build_from_source: 'true' };
  if (headers) buildEnv.npm_config_nodedir = headers;
  await step('place', () => placeShipped({ log, shippedNatives, names: placed, progress, staging }));
  await step('native', () => compile({ jobs, npm, env: buildEnv, log, natives: toBuild, progress, staging, runtimeDir }));
  await step('check', () => check({ jobs, env, log, natives: ship.natives, progress }));

  try {
    jobs.enter('finish');
    const marker = { fingerprint: ship.fingerprint, node: process.version, installedAt: new Date().toISOString() };
    fs.writeFileSync(path.join(staging, MARKER), JSON.stringify(marker, null, 2) + '\n', { mode: 0o600 });
    jobs.done();
    promote(staging, appDir);
  } catch (e) {
    throw fileFailed('finish', e, log);
  }
  finished();
}

module.exports = { install, isInstalled, entryPath, shipped, missingTools, withTarballAddresses, configuredRegistry, findNpm, carriesPrebuild };
