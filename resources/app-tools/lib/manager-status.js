// The `status` verb: whether the console runs, answers and is set up.

'use strict';

const files = require('./manager-state.js');
const { consoleKind, consolePid } = require('./console-process.js');

async function status() {
  const state = files.readState();
  const kind = consoleKind();
  const port = files.consolePort(state);
  const pid = consolePid();
  const ctx = { stateDir: files.stateDir() };
  const healthy = await kind.healthy(port);
  const needsSetup = await kind.needsSetup(state, port, ctx, healthy);
  return { ok: true, running: pid !== null, healthy, needsSetup, installed: kind.isInstalled(ctx), port, pid };
}

module.exports = { status };
