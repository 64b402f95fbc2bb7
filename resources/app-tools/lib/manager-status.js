// The `status` verb: whether the console runs, answers and is set up.

'use strict';

const files = require('./manager-state.js');
const { consoleKind, consolePid, outdated } = require('./console-process.js');
const listeners = require('./console-listeners.js');

async function status() {
  const state = files.readState();
  const kind = consoleKind();
  const port = files.consolePort(state);
  const pid = consolePid();
  const ctx = { stateDir: files.stateDir() };
  const healthy = await listeners.consoleHealthy(kind, pid, port);
  const needsSetup = await kind.needsSetup(state, port, ctx, healthy);
  return {
    ok: true, running: pid !== null, healthy, needsSetup, installed: kind.isInstalled(ctx), port, pid,
    // The panel has a start restart it: it runs code the app no longer ships.
    outdated: pid !== null && outdated(pid, kind, ctx),
    meshListener: listeners.meshListener(pid, typeof state.virtualIp === 'string' ? state.virtualIp : null, port),
  };
}

module.exports = { status };
