// The `config` verb: what the panel needs to show the console's addresses and the settings.

'use strict';

const files = require('./manager-state.js');
const { meshNetwork } = require('./manager-mesh.js');
const { consoleKind, consolePid } = require('./console-process.js');
const listeners = require('./console-listeners.js');
const { freshTicket } = require('./manager-tickets.js');
const { providers, providerConsent, claudePath } = require('./manager-providers.js');

// A ticket only for a console that answers, through listeners of the process the manager
// started: none while it is stopped, installing or starting, nor for whoever answers in its place.
async function consoleAnswers(pid, port) {
  if (pid === null) return false;
  let kind;
  try {
    kind = consoleKind();
  } catch {
    return false;
  }
  return listeners.consoleHealthy(kind, pid, port);
}

async function config() {
  const state = files.readState();
  const str = (v) => (typeof v === 'string' ? v : null);
  const port = files.consolePort(state);
  const pid = consolePid();
  const [mesh, answers] = await Promise.all([meshNetwork(state), consoleAnswers(pid, port)]);
  if ('autoLoginToken' in state) await files.updateState((s) => delete s.autoLoginToken).catch(() => {});
  return {
    ok: true,
    cloudcli: {
      port,
      autoLoginToken: answers ? freshTicket(state) : null,
      adminUser: str(state.adminUser),
      adminPassword: str(state.adminPassword),
    },
    networkName: mesh.networkName,
    virtualIp: mesh.virtualIp,
    // The mesh address carries the ticket only where this says the console holds it.
    meshListener: listeners.meshListener(pid, mesh.virtualIp, port),
    providers: providers(),
    ...providerConsent(state),
    claudePath: claudePath(),
    telemetryOptIn: state.telemetryOptIn === true,
  };
}

module.exports = { config };
