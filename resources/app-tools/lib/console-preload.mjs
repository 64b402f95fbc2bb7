// Loaded into the CloudCLI console with `node --import`, so the published package runs as it is
// while Tavelune decides how it is reached:
// - it listens on both loopback addresses (127.0.0.1 and [::1], so "localhost" is ours whichever
//   a browser tries first), plus this machine's address in the mesh network (mesh-listener.mjs),
//   never on every interface;
// - its JWT secret is a fresh random one for this run, not the package's built-in default and
//   never kept anywhere, so every token it signs dies with it: one caught while the console was
//   down (a page reconnecting to whoever held the port then) or issued by an earlier run opens
//   nothing. It is gone from the environment before the console starts any terminal or agent;
// - /api/auth/auto?ticket=… signs a browser in, and only the manager may register the account
//   (console-auth.mjs);
// - the administrator is registered before any connection is served (console-setup.mjs).
//
// Environment: PORT (the console's), TAVELUNE_CONSOLE_STATE (the manager's state file).

import crypto from 'node:crypto';
import http from 'node:http';
import net from 'node:net';

import { guardRequests, readState } from './console-auth.mjs';
import { holdConnections, registerPrivately, REGISTERED_LINE, SETUP_FAILED_LINE } from './console-setup.mjs';
import { followMeshAddress, holdIpv6Loopback } from './mesh-listener.mjs';

const port = Number(process.env.PORT);
const statePath = process.env.TAVELUNE_CONSOLE_STATE;
const state = statePath ? readState(statePath) : null;
const text = (v) => typeof v === 'string' && v !== '';
if (!Number.isInteger(port) || !state || !text(state.adminUser) || !text(state.adminPassword) || !text(state.setupKey)) {
  console.error('tavelune: PORT or the administrator in the manager state is missing; not starting');
  process.exit(78);
}
process.env.JWT_SECRET = crypto.randomBytes(48).toString('base64url');
// Either of these would let anyone in without a token.
delete process.env.VITE_IS_PLATFORM;

const listen = net.Server.prototype.listen;
let claimed = false;

net.Server.prototype.listen = function (...args) {
  if (claimed || !(this instanceof http.Server) || Number(args[0]) !== port) return listen.apply(this, args);
  claimed = true;
  // The console read it when its modules loaded; its terminals and agents must not inherit it.
  delete process.env.JWT_SECRET;
  guardRequests(this, { port, statePath });
  const gate = holdConnections(this);
  this.once('listening', () => followMeshAddress(this, port));
  const callback = args.find((a) => typeof a === 'function');
  // Both loopback addresses are ours before the administrator is registered; nobody is served
  // until it is.
  holdIpv6Loopback(this, port, () => listen.call(this, port, '127.0.0.1', () => {
    registerPrivately(gate, state).then(
      (registered) => {
        if (registered) console.log(REGISTERED_LINE);
        gate.open();
        callback?.call(this);
      },
      (e) => {
        console.error(`${SETUP_FAILED_LINE}: ${e.message}`);
        process.exit(70);
      },
    );
  }));
  return this;
};
