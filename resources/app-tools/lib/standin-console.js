// The stand-in console (app-tools/console/server.js): a small page, /health and the ticket
// sign-in, with nothing to install. Tests and the demo choose it with TAVELUNE_CONSOLE=standin.

'use strict';

const path = require('node:path');

const { request, jsonBody } = require('./http-probe.js');

const server = path.join(__dirname, '..', 'console', 'server.js');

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
