// The console's native modules as the app's build compiled them (resources/console-natives):
// one folder per module holding its binaries, and manifest.json naming, for each module, the
// version and lock integrity of the sources it was built from and each binary's sha256:
//   { "platform", "arch", "abi", "node",
//     "modules": { name: { "version", "integrity", "files": { "build/Release/x.node": sha256 } } } }
// A module is placed only when the manifest was built for this runtime (system, processor,
// module ABI) from exactly the package the lock installs; any other is compiled as before.

'use strict';

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const MANIFEST = 'manifest.json';

// A shipped file that is missing, unreadable or not the one the manifest names.
class Mismatch extends Error {
  constructor(file, why) {
    super(`${file}: ${why}`);
    this.file = file;
  }
}

// The manifest's text and content; null when the app ships none (development builds). Throws
// Mismatch when it is there but unreadable.
function readManifest(dir) {
  if (!dir) return null;
  let text;
  try {
    text = fs.readFileSync(path.join(dir, MANIFEST), 'utf8');
  } catch {
    return null;
  }
  let manifest;
  try {
    manifest = JSON.parse(text);
  } catch {
    manifest = null;
  }
  if (!manifest || typeof manifest !== 'object' || !manifest.modules || typeof manifest.modules !== 'object') {
    throw new Mismatch(MANIFEST, 'not a manifest');
  }
  return { dir, text, manifest };
}

// Where the lock puts a package, and its entry: the top-level copy.
function lockEntry(lock, name) {
  return (lock.packages || {})[`node_modules/${name}`] || null;
}

// The names among `natives` the shipped binaries stand in for here.
function covered(shipped, lock, natives, runtime = process) {
  if (!shipped) return [];
  const m = shipped.manifest;
  if (m.platform !== runtime.platform || m.arch !== runtime.arch || String(m.abi) !== String(runtime.versions.modules)) return [];
  return natives.filter((name) => {
    const built = m.modules && m.modules[name];
    const locked = lockEntry(lock, name);
    return built && locked && built.version === locked.version && built.integrity === locked.integrity &&
      built.files && Object.keys(built.files).length > 0;
  });
}

// A relative path inside a module's folder, as the manifest may name it.
function inside(rel) {
  return typeof rel === 'string' && rel !== '' && !path.isAbsolute(rel) && !rel.split(/[\\/]/).includes('..');
}


// Copies each binary of `names` into the installed package under staging/node_modules. Each is
// read once, hashed and written from that same read, so what is checked is what is used.
// Throws Mismatch when a binary is missing or not the one the manifest names.
function place(shipped, names, staging) {
  for (const name of names) {
    for (const [rel, sum] of Object.entries(shipped.manifest.modules[name].files)) {
      if (!inside(rel)) throw new Mismatch(`${name}/${rel}`, 'not a path inside the module');
      let data;
      try {
        data = fs.readFileSync(path.join(shipped.dir, name, rel));
      } catch (e) {
        throw new Mismatch(`${name}/${rel}`, e.code || e.message);
      }
      if (crypto.createHash('sha256').update(data).digest('hex') !== sum) throw new Mismatch(`${name}/${rel}`, 'sha256 differs');
      const to = path.join(staging, 'node_modules', name, rel);
      fs.mkdirSync(path.dirname(to), { recursive: true });
      fs.writeFileSync(to, data, { mode: 0o755 });
    }
  }
}

module.exports = { readManifest, covered, place, Mismatch, MANIFEST };
