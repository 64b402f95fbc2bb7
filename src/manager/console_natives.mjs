// Builds the console's native modules for the Node.js the app ships, so that the user's install
// places them instead of compiling (resources/app-tools/lib/console-natives.js reads the result).
//   node console_natives.mjs <shipped node> <its root, with include/node> <out dir> <cache dir>
// Sources: the versions the console's lock pins, fetched by npm ci --ignore-scripts from a lock
// cut down to these modules and what they depend on (so npm checks each tarball against the
// lock's integrity), then compiled by npm rebuild against the shipped headers, stripped, loaded
// once by the shipped Node.js, and written to <out dir> with manifest.json holding each
// binary's sha256. Modules that carry a binary for this machine in their own tarball (bcrypt)
// are left out: the install uses theirs. A build is kept in <cache dir> under a key of the
// module versions and the runtime, so the next build tree copies it instead of compiling.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const tools = path.join(root, 'resources', 'app-tools');
const installer = require(path.join(tools, 'lib', 'cloudcli-install.js'));
const { MANIFEST } = require(path.join(tools, 'lib', 'console-natives.js'));

const [node, nodeRoot, out, cacheRoot] = process.argv.slice(2).map((a) => path.resolve(a));
if (!cacheRoot) {
  console.error('usage: console_natives.mjs <node> <node root> <out dir> <cache dir>');
  process.exit(2);
}
const source = path.join(tools, 'cloudcli');
const pkg = JSON.parse(fs.readFileSync(path.join(source, 'package.json'), 'utf8'));
const lock = JSON.parse(fs.readFileSync(path.join(source, 'package-lock.json'), 'utf8'));
const runtime = JSON.parse(spawnSync(node, ['-p', 'JSON.stringify({ v: process.version, abi: process.versions.modules, platform: process.platform, arch: process.arch })'],
  { encoding: 'utf8' }).stdout);

const entry = (key) => lock.packages[key];
// Where node_modules resolution finds `name` from the package at `from` (a lock key).
function resolveFrom(from, name) {
  for (let dir = from; ; dir = dir.slice(0, Math.max(0, dir.lastIndexOf('/node_modules/')))) {
    const key = `${dir ? `${dir}/` : ''}node_modules/${name}`;
    if (entry(key)) return key;
    if (!dir) return null;
  }
}

// The natives' lock entries and everything they depend on, at the same places.
function cutLock(names) {
  const keep = new Set();
  const visit = (key) => {
    if (keep.has(key)) return;
    keep.add(key);
    const e = entry(key);
    for (const dep of Object.keys({ ...e.dependencies, ...e.optionalDependencies })) {
      const at = resolveFrom(key, dep);
      if (at) visit(at);
      else if (!e.optionalDependencies?.[dep]) throw new Error(`${key}: ${dep} is not in the lock`);
    }
  };
  for (const n of names) visit(`node_modules/${n}`);
  const dependencies = Object.fromEntries(names.map((n) => [n, entry(`node_modules/${n}`).version]));
  const packages = { '': { name: 'console-natives', dependencies } };
  for (const key of [...keep].sort()) packages[key] = entry(key);
  return { pkg: { name: 'console-natives', private: true, dependencies }, lock: { name: 'console-natives', lockfileVersion: 3, requires: true, packages } };
}

function run(argv, opts) {
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), { stdio: 'inherit', ...opts });
    child.on('error', reject);
    child.on('exit', (code, signal) => (code === 0 ? resolve() : reject(new Error(`${argv.slice(0, 4).join(' ')}: ${signal || `exit ${code}`}`))));
  });
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
// The files a module loads from its build: its .node binaries (and helper programs) in build/Release.
function builtFiles(dir) {
  const release = path.join(dir, 'build', 'Release');
  return fs.readdirSync(release, { withFileTypes: true })
    .filter((f) => f.isFile() && (f.name.endsWith('.node') || (fs.statSync(path.join(release, f.name)).mode & 0o111)))
    .map((f) => `build/Release/${f.name}`);
}

const names = pkg.nativeModules.filter((n) => entry(`node_modules/${n}`)?.hasInstallScript);
const key = crypto.createHash('sha256')
  .update(JSON.stringify(names.map((n) => [n, entry(`node_modules/${n}`).version, entry(`node_modules/${n}`).integrity])))
  .update(JSON.stringify(runtime))
  .update(fs.readFileSync(fileURLToPath(import.meta.url)))
  .digest('hex').slice(0, 24);
const cached = path.join(cacheRoot, key);

if (!fs.existsSync(path.join(cached, MANIFEST))) {
  const began = Date.now();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'console-natives-'));
  try {
    const npm = installer.findNpm(path.join(nodeRoot), process.env.PATH);
    if (!npm) throw new Error('npm not found');
    const cut = cutLock(names);
    const env = { ...process.env, PATH: `${path.dirname(node)}${path.delimiter}${process.env.PATH}` };
    const registry = installer.configuredRegistry(npm, work, env);
    const lockText = JSON.stringify(cut.lock, null, 2) + '\n';
    fs.writeFileSync(path.join(work, 'package.json'), JSON.stringify(cut.pkg, null, 2) + '\n');
    fs.writeFileSync(path.join(work, 'package-lock.json'), registry ? installer.withTarballAddresses(lockText, registry) : lockText);
    const common = ['--no-audit', '--no-fund', '--no-update-notifier'];
    await run([node, npm, 'ci', '--ignore-scripts', ...common], { cwd: work, env });
    const build = names.filter((n) => !installer.carriesPrebuild(work, n));
    const buildEnv = { ...env, npm_config_build_from_source: 'true', npm_config_nodedir: nodeRoot };
    // Side by side: each is mostly one large C file (SQLite) the compiler takes a minute over.
    await Promise.all(build.map((n) => run([node, npm, 'rebuild', '--foreground-scripts', ...common, n], { cwd: work, env: buildEnv })));
    await run([node, '-e', build.map((n) => `require(${JSON.stringify(n)});`).join('')], { cwd: work, env });

    fs.mkdirSync(cacheRoot, { recursive: true });
    const staged = `${cached}.tmp`;
    fs.rmSync(staged, { recursive: true, force: true });
    const modules = {};
    for (const n of build) {
      const files = {};
      for (const rel of builtFiles(path.join(work, 'node_modules', n))) {
        const to = path.join(staged, n, rel);
        fs.mkdirSync(path.dirname(to), { recursive: true });
        fs.copyFileSync(path.join(work, 'node_modules', n, rel), to);
        // Stripped here, before the sum is taken: nothing may change them after.
        await run(['strip', '--strip-unneeded', to], {});
        files[rel] = sha256(to);
      }
      const e = entry(`node_modules/${n}`);
      modules[n] = { version: e.version, integrity: e.integrity, files };
    }
    const manifest = { platform: runtime.platform, arch: runtime.arch, abi: runtime.abi, node: runtime.v, modules };
    fs.writeFileSync(path.join(staged, MANIFEST), JSON.stringify(manifest, null, 2) + '\n');
    fs.rmSync(cached, { recursive: true, force: true });
    fs.renameSync(staged, cached);
    console.log(`console natives: built ${build.join(', ')} for Node.js ${runtime.v} in ${((Date.now() - began) / 1000).toFixed(0)} s`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

fs.rmSync(out, { recursive: true, force: true });
fs.cpSync(cached, out, { recursive: true });
