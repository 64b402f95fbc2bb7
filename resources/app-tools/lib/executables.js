'use strict';
// Finding a program the way a shell would: the first executable file of that name on PATH.
const fs = require('node:fs');
const path = require('node:path');

function onPath(name, envPath) {
  for (const dir of (envPath || '').split(path.delimiter)) {
    if (!dir) continue;
    const candidate = path.join(dir, name);
    try {
      if (fs.statSync(candidate).isFile()) {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      }
    } catch {}
  }
  return null;
}

module.exports = { onPath };
