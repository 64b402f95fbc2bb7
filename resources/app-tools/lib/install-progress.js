// How far an install is, told to whoever runs the manager: beside the human progress lines, one
// JSON line per change, {"progress":{"step","text","elapsedMs","percent"?}}, which the app turns
// into an event for the panel while `start` runs. The last line stays the answer.
//   step: "download" (npm ci), "native" (compiling the native modules), "check" (loading them),
//         "done" (installed, the console starts next)
// npm tells how far it is only in its log, so the log is read as it grows: each tarball it
// fetches (or finds in its cache) counts towards the packages the lock names for this machine.

'use strict';

const fs = require('node:fs');

const POLL_MS = 500;

function reporter(write, now = Date.now) {
  const started = now();
  let last = null;
  return (step, text, percent) => {
    const p = { step, text, elapsedMs: now() - started };
    if (Number.isFinite(percent)) p.percent = Math.max(0, Math.min(100, Math.floor(percent)));
    const key = `${step}\0${text}\0${p.percent}`;
    if (key === last) return;
    last = key;
    write(JSON.stringify({ progress: p }));
  };
}

// The packages npm will fetch for this machine: every locked package except those built for
// another system or processor (optional ones npm skips).
function fetchCount(lock, platform = process.platform, arch = process.arch) {
  const fits = (list, value) => !Array.isArray(list) || list.length === 0 || matches(list, value);
  let n = 0;
  for (const [key, entry] of Object.entries(lock.packages || {})) {
    if (key === '' || !entry || entry.link) continue;
    if (fits(entry.os, platform) && fits(entry.cpu, arch)) n += 1;
  }
  return n;
}

// npm's rule: "!x" excludes, any positive entry must match when there is one.
function matches(list, value) {
  if (list.includes(`!${value}`)) return false;
  const positive = list.filter((v) => !v.startsWith('!'));
  return positive.length === 0 || positive.includes(value);
}

// A tarball npm fetched or took from its cache, by address (it may name one twice).
const TARBALL = /^npm http (?:fetch GET 2\d\d|cache \S+@)\s*(\S+\.tgz)\b/;

function tarballOf(line) {
  const m = TARBALL.exec(line);
  return m ? m[1] : null;
}

// Calls onLines with the whole lines appended to the file from now on, a batch per read, until
// stop() (which reads what is left first).
function followLog(file, onLines) {
  let offset = 0;
  try {
    offset = fs.statSync(file).size;
  } catch {}
  let pending = '';
  const read = () => {
    let fd;
    try {
      fd = fs.openSync(file, 'r');
      const buf = Buffer.alloc(64 * 1024);
      for (;;) {
        const got = fs.readSync(fd, buf, 0, buf.length, offset);
        if (got <= 0) break;
        offset += got;
        pending += buf.toString('utf8', 0, got);
      }
    } catch {
      return;
    } finally {
      if (fd !== undefined) fs.closeSync(fd);
    }
    const lines = pending.split('\n');
    pending = lines.pop();
    if (lines.length) onLines(lines);
  };
  const timer = setInterval(read, POLL_MS);
  return () => {
    clearInterval(timer);
    read();
  };
}

// Counts the packages of a download as npm logs them; reports the share done once a batch.
function downloadCounter(total, report) {
  const seen = new Set();
  return (lines) => {
    const before = seen.size;
    for (const line of lines) {
      const url = tarballOf(line);
      if (url !== null) seen.add(url);
    }
    // Never 100 before npm has finished: the lock may name a package npm skips.
    if (seen.size > before && total > 0) report(Math.min(99, (seen.size * 100) / total), seen.size);
  };
}

module.exports = { reporter, fetchCount, tarballOf, followLog, downloadCounter };
