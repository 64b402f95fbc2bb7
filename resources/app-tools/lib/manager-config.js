// The `config` verb: what the panel needs to show the console's addresses and the settings.

'use strict';

const files = require('./manager-state.js');
const { freshTicket } = require('./manager-tickets.js');
const { providers, providerConsent, claudePath } = require('./manager-providers.js');

// The network the console is reached on, as the daemon reports it now, else as it last did:
// the panel falls back to these while the daemon reports no network (stopped, restarting). A
// new network name with no address yet drops the old network's address.
async function meshNetwork(state) {
  const remembered = {
    networkName: typeof state.networkName === 'string' ? state.networkName : null,
    virtualIp: typeof state.virtualIp === 'string' ? state.virtualIp : null,
  };
  const live = await require('./daemon-network.js').daemonNetwork();
  if (!live || (!live.name && !live.virtualIp)) return remembered;
  const sameNetwork = !live.name || live.name === remembered.networkName;
  const now = {
    networkName: live.name || remembered.networkName,
    virtualIp: live.virtualIp || (sameNetwork ? remembered.virtualIp : null),
  };
  if (now.networkName !== remembered.networkName || now.virtualIp !== remembered.virtualIp) {
    // Remembering is a convenience: a busy or failing state file leaves the answer as it is.
    await files.updateState((s) => Object.assign(s, now)).catch(() => {});
  }
  return now;
}

async function config() {
  const state = files.readState();
  const str = (v) => (typeof v === 'string' ? v : null);
  const mesh = await meshNetwork(state);
  if ('autoLoginToken' in state) await files.updateState((s) => delete s.autoLoginToken).catch(() => {});
  return {
    ok: true,
    cloudcli: {
      port: files.consolePort(state),
      autoLoginToken: freshTicket(state),
      adminUser: str(state.adminUser),
      adminPassword: str(state.adminPassword),
    },
    networkName: mesh.networkName,
    virtualIp: mesh.virtualIp,
    providers: providers(),
    ...providerConsent(state),
    claudePath: claudePath(),
    telemetryOptIn: state.telemetryOptIn === true,
  };
}

module.exports = { config };
