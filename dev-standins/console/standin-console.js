// The stand-in console (server.js beside this file): a small page, /health and the ticket
// sign-in, with nothing to install. Tests and the demo choose it with TAVELUNE_CONSOLE=standin;
// the manager finds this file only in a source or development build tree (<tree>/dev-standins
// beside <tree>/resources), never in a package.

'use strict';

const path = require('node:path');

const { request, jsonBody } = require('../../resources/app-tools/lib/http-probe.js');

const server = path.join(__dirname, 'server.js');

module.exports = {
  name: 'standin',

  isInstalled: () => true,
  async ensureInstalled() {},

  launch({ port, statePath, marker }) {
    return {
      argv: [process.execPath, server, marker, String(port)],
      env: { ...process.env, TAVELUNE_CONSOLE_STATE: statePath },
    };
  },

  async healthy(port) {
    const body = jsonBody(await request(port, { path: '/health' }));
    return body !== null && body.service === 'tavelune-console';
  },

  // It signs in by ticket alone; "set up" means the manager has made the administrator.
  async needsSetup(state) {
    return !state.adminPassword;
  },

  async setUp() {
    return false;
  },
};
