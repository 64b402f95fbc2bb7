#!/usr/bin/env node
// The CloudCLI console manager that ships with Tavelune.
//
//   node cloudcli-manager.js status|config|start|stop|scan|telemetry on|off
//
// Every run prints its answer as one JSON value on its last output line and exits 0 on success;
// a failure answers {"ok":false,"error":…,"hint":…} and exits 1. Progress lines (a first start
// installs the console) come before it. State lives in ~/.tavelune/ (files 0600): cloudcli.json
// (port, sign-in secrets, consent and telemetry choices, the mesh network last seen),
// cloudcli.pid and cloudcli.log of the console process, and console-tickets/ (the short-lived
// sign-in tickets, lib/console-tickets.js).
//
// The console is the real CloudCLI (lib/cloudcli-console.js, installed from npm on first start).
// In a source or development build tree, TAVELUNE_CONSOLE=standin picks the small stand-in of
// dev-standins/console/ that tests and the demo use; it is never shipped, so an installed
// manager cannot be switched to it.
//
// Each verb lives in lib/: manager-status.js, manager-config.js (with manager-tickets.js),
// manager-start.js, console-process.js (stop), manager-providers.js (scan, telemetry); the
// files they share in manager-state.js. CommonJS (package.json beside it says so) for a quick
// start: status runs every 10 seconds, so only the verb's own modules are loaded. Runs on
// Node.js 20 and later; no npm dependencies.

'use strict';

const { Failure } = require('./lib/failure.js');

const VERBS = {
  status: () => require('./lib/manager-status.js').status(),
  config: () => require('./lib/manager-config.js').config(),
  start: () => require('./lib/manager-start.js').start(),
  stop: () => require('./lib/console-process.js').stop(),
  scan: () => require('./lib/manager-providers.js').scan(),
  telemetry: (choice) => require('./lib/manager-providers.js').telemetry(choice),
};

async function main(argv) {
  const [verb, ...rest] = argv;
  if (!Object.hasOwn(VERBS, verb ?? '')) {
    throw new Failure(`未知命令：${verb === undefined ? '（空）' : verb}`, '可用：status、config、start、stop、scan、telemetry on|off');
  }
  return VERBS[verb](rest[0]);
}

function finish(answer, code) {
  process.stdout.write(JSON.stringify(answer) + '\n', () => process.exit(code));
}

main(process.argv.slice(2)).then(
  (answer) => finish(answer, 0),
  (e) => {
    const answer = { ok: false, error: e instanceof Failure ? e.message : `cloudcli-manager 内部错误：${e && e.message}` };
    if (e instanceof Failure && e.hint) answer.hint = e.hint;
    finish(answer, 1);
  },
);
