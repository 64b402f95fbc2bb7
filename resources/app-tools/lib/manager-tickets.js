// The sign-in ticket a `config` answer carries (lib/console-tickets.js keeps them).

'use strict';

const tickets = require('./console-tickets.js');
const files = require('./manager-state.js');

// Once the console has an administrator to sign in as. Without a usable ticket folder the
// addresses go without one: the panel still works and the console asks for the password.
function freshTicket(state) {
  if (typeof state.adminUser !== 'string' || typeof state.adminPassword !== 'string') return null;
  try {
    return tickets.mint(tickets.ticketDir(files.stateDir()));
  } catch (e) {
    process.stderr.write(`控制台登录票据无法生成：${e.message}\n`);
    return null;
  }
}

module.exports = { freshTicket };
