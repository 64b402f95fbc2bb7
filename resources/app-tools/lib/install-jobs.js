// The programs an install runs (npm, and through it node-gyp and the compiler), each in a
// process group of its own, with output to a log. The running ones and the step they belong to
// are recorded in the folder they work in, so that the next install can say where the last one
// stopped and end what a killed one left compiling before it starts over.

'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const { alive } = require('./processes.js');

const JOB = '.tavelune-install-job.json';
const LEFTOVER_WAIT_MS = 3000;

function readJob(dir) {
  try {
    const job = JSON.parse(fs.readFileSync(path.join(dir, JOB), 'utf8'));
    return job && typeof job === 'object' ? job : null;
  } catch {
    return null;
  }
}

// The record of one folder's running programs; every change is written at once.
class Jobs {
  constructor(dir, step) {
    this.dir = dir;
    this.step = step;
    this.pids = new Set();
    this.write();
  }

  write() {
    const record = { step: this.step, pids: [...this.pids] };
    fs.writeFileSync(path.join(this.dir, JOB), JSON.stringify(record) + '\n', { mode: 0o600 });
  }

  enter(step) {
    this.step = step;
    this.write();
  }

  // Runs argv in this folder with stdout and stderr appended to log. Resolves to
  // { code, signal, error } once it has ended; never rejects.
  run(argv, { env, log }) {
    fs.appendFileSync(log, `\n$ ${argv.map((a) => JSON.stringify(a)).join(' ')}\n`, { mode: 0o600 });
    const fd = fs.openSync(log, 'a', 0o600);
    return new Promise((resolve) => {
      let child;
      try {
        child = childProcess.spawn(argv[0], argv.slice(1), { cwd: this.dir, env, stdio: ['ignore', fd, fd], detached: true });
      } catch (e) {
        fs.closeSync(fd);
        return resolve({ code: null, signal: null, error: e });
      }
      fs.closeSync(fd);
      if (child.pid) {
        this.pids.add(child.pid);
        this.write();
      }
      child.on('error', (e) => resolve({ code: null, signal: null, error: e }));
      child.on('exit', (code, signal) => {
        this.pids.delete(child.pid);
        this.write();
        resolve({ code, signal, error: null });
      });
    });
  }

  // Ends every program still running (after a sibling failed); their runs resolve as killed.
  endAll() {
    for (const pid of this.pids) {
      try {
        process.kill(-pid, 'SIGKILL');
      } catch {}
    }
  }

  done() {
    fs.rmSync(path.join(this.dir, JOB), { force: true });
  }
}

// What a killed install left in dir: the step it was in (null when none was recorded), after its
// still running programs were ended. A group is ended only while its leader still works in dir;
// where /proc is missing the pid cannot be checked, so it is left alone.
async function endLeftover(dir) {
  const job = readJob(dir);
  if (job === null) return null;
  let here = null;
  try {
    here = fs.realpathSync(dir);
  } catch {}
  const pids = (Array.isArray(job.pids) ? job.pids : [job.pid]).filter((p) => Number.isInteger(p) && p > 1);
  const ours = pids.filter((p) => here !== null && alive(p) && workingIn(p) === here);
  for (const pid of ours) {
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  }
  const deadline = Date.now() + LEFTOVER_WAIT_MS;
  while (ours.some((p) => workingIn(p) === here) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  fs.rmSync(path.join(dir, JOB), { force: true });
  return typeof job.step === 'string' ? job.step : null;
}

// The working folder of a running process; null once it has ended (a zombie has none).
function workingIn(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/cwd`);
  } catch {
    return null;
  }
}

module.exports = { Jobs, endLeftover, JOB };
