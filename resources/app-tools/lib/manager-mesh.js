// The mesh network the console is reached on, as the daemon reports it (config and start).

'use strict';

const files = require('./manager-state.js');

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

module.exports = { meshNetwork };
