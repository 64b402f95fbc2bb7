// Loaded into the CloudCLI console with `node --import`, so the published package runs as it is
// while Tavelune decides how it is reached:
// - it listens on both loopback addresses (127.0.0.1 and [::1], so "localhost" is ours whichever
//   a browser tries first), plus this machine's address in the mesh network (mesh-listener.mjs),
//   never on every interface;
// - its JWT secret is the manager's, not the package's built-in default, and is gone from the
//   environment before the console starts any terminal or agent;
// - /api/auth/auto?ticket=… signs a browser in, and only the manager may register the account
//   (console-auth.mjs).
//
// Environment: PORT (the console's), TAVELUNE_CONSOLE_STATE (the manager's state file).

import http from 'node:http';
import net from 'node:net';

import { handleTavelunePaths, readState } from './console-auth.mjs';
import { followMeshAddress, holdIpv6Loopback } from './mesh-listener.mjs';

const port = Number(process.env.PORT);
const statePath = process.env.TAVELUNE_CONSOLE_STATE;
const state = statePath ? readState(statePath) : null;
if (!Number.isInteger(port) || !state || typeof state.jwtSecret !== 'string' || state.jwtSecret.length < 32) {
  console.error('tavelune: PORT or the JWT secret in the manager state is missing; not starting');
  process.exit(78);
}
process.env.JWT_SECRET = state.jwtSecret;
// Either of these would let anyone in without a token.
delete process.env.VITE_IS_PLATFORM;

const listen = net.Server.prototype.listen;
let claimed = false;

net.Server.prototype.listen = function (...args) {
  if (claimed || !(this instanceof http.Server) || Number(args[0]) !== port) return listen.apply(this, args);
  claimed = true;
  // The console read it when its modules loaded; its terminals and agents must not inherit it.
  delete process.env.JWT_SECRET;
  routeOurPathsFirst(this);
  this.once('listening', () => followMeshAddress(this, port));
  const callback = args.find((a) => typeof a === 'function');
  holdIpv6Loopback(this, port, () => listen.call(this, port, '127.0.0.1', callback));
  return this;
};

function routeOurPathsFirst(server) {
  const original = server.listeners('request');
  server.removeAllListeners('request');
  server.on('request', (req, res) => {
    if (handleTavelunePaths(req, res, { port, statePath })) return;
    for (const listener of original) listener.call(server, req, res);
  });
}
