// The `start` verb: install the console when needed, start it, make sure what answers on its
// port is the process just started, and set it up (the administrator) before answering.

'use strict';

const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const crypto = require('node:crypto');
const childProcess = require('node:child_process');

const { Failure, portTaken, notOurListener, setUpFailed } = require('./failure.js');
const files = require('./manager-state.js');
const proc = require('./console-process.js');
const listeners = require('./console-listeners.js');

// The console binds the mesh address on its first poll of the daemon, just after it listens.
const MESH_WAIT_MS = 3000;

function randomSecret(bytes) {
  return crypto.randomBytes(bytes).toString('base64url');
}

function randomPassword() {
  const alphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
  const bytes = crypto.randomBytes(16);
  let out = '';
  for (const b of bytes) out += alphabet[b % alphabet.length];
  return out;
}

// Free when nothing listens on the port on either loopback address (127.0.0.1, [::1]) or on
// every interface: a browser sent to "localhost" may try either.
async function portFree(port) {
  const free = (host) => new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', (e) => resolve(host === '::1' && (e.code === 'EADDRNOTAVAIL' || e.code === 'EAFNOSUPPORT')));
    probe.listen({ port, host, ipv6Only: host === '::1' }, () => probe.close(() => resolve(true)));
  });
  return (await free('127.0.0.1')) && (await free('::1'));
}

// The console's credentials go only to the console we started: every socket listening on its
// port on 127.0.0.1 (and on [::1] where there is one) must be held by that process or one it
// started (console-listeners.js).
const notOurs = (pid, port) => listeners.loopbackNotHeld(pid, port);

// The mesh address the console should hold by now, as the daemon reports it (else as last seen),
// answered as console-listeners.js tells it. Where an interface carries it, the console is given
// a moment to bind it; elsewhere it cannot yet.
async function meshAfterStart(pid, port) {
  const { virtualIp } = await require('./manager-mesh.js').meshNetwork(files.readState());
  const onInterface = Object.values(os.networkInterfaces()).flat().some((i) => i && i.address === virtualIp);
  const deadline = Date.now() + (onInterface ? MESH_WAIT_MS : 0);
  for (;;) {
    const mesh = listeners.meshListener(pid, virtualIp, port);
    if (!mesh || mesh.held || mesh.takenBy !== null || Date.now() >= deadline) return mesh;
    await files.sleep(100);
  }
}

function start() {
  const kind = proc.consoleKind();
  const ctx = {
    stateDir: files.stateDir(),
    statePath: files.statePath(),
    home: files.home(),
    marker: proc.CONSOLE_MARKER,
    say: (line) => process.stdout.write(`${line}\n`),
  };
  return proc.withStartLock(async () => {
    let created = false;
    const state = await files.updateState((s) => {
      const text = (v) => typeof v === 'string' && v !== '';
      if (!text(s.adminUser) || !text(s.adminPassword)) {
        created = true;
        Object.assign(s, { adminUser: 'admin', adminPassword: randomPassword() });
      }
      // Older versions kept one ticket forever; tickets now live in their own folder.
      delete s.autoLoginToken;
      // The console makes its own JWT secret at each start (console-preload.mjs); one kept here
      // by older versions outlived every run and with it every token.
      delete s.jwtSecret;
      if (typeof s.setupKey !== 'string' || s.setupKey.length < 16) s.setupKey = randomSecret(24);
      s.port = files.consolePort(s);
    });
    const port = (ctx.port = state.port);
    // The password is handed out once: by the start that made it or set the console up with it.
    const answer = (registered, extra) => ({
      ok: true, running: true, healthy: true, port, ...extra,
      ...(created || registered ? { adminPassword: state.adminPassword } : {}),
    });

    // A console that did not come up, or something else answering in its place: it is stopped,
    // and a password made by this start and never registered is dropped, so the next start
    // makes a fresh one instead of offering this one to whatever listens then.
    const fail = async (pid, failure) => {
      if (pid !== null) await proc.stopProcess(pid);
      fs.rmSync(files.pidPath(), { force: true });
      if (created) {
        await files.updateState((s) => {
          delete s.adminPassword;
          delete s.autoLoginToken;
        }).catch(() => {});
      }
      return failure;
    };
    // A console that cannot be set up is not left running for whoever reaches it first.
    const setUp = (pid, log) => kind.setUp(state, port, log).catch(async (e) => {
      throw await fail(pid, e);
    });

    const old = proc.consolePid();
    if (old !== null && proc.outdated(old, kind, ctx)) {
      // Old code (the app was upgraded or reinstalled since): restarted on what ships now; its
      // data folder stays as it is.
      ctx.say('CloudCLI 控制台运行的是旧版本，正在重新启动…');
      await proc.stopOrFail(old);
    } else if (old !== null) {
      const healthy = await kind.healthy(port);
      const foreign = healthy ? await notOurs(old, port) : null;
      if (healthy && !foreign) return answer(await setUp(old, ''), { already: true, meshListener: await meshAfterStart(old, port) });
      // A console of an older version holds 127.0.0.1 only: it is restarted to hold both.
      if (foreign && foreign.uid !== null) throw await fail(old, notOurListener(foreign.address, foreign.uid, foreign.unknown));
      await proc.stopProcess(old);
    }

    await kind.ensureInstalled(ctx);
    if (!(await portFree(port))) throw portTaken(port);

    ctx.say(`正在启动 CloudCLI 控制台（端口 ${port}）…`);
    const { argv, env, cwd } = kind.launch(ctx);
    files.ensureStateDir();
    const logStart = proc.logSize();
    const log = fs.openSync(files.logPath(), 'a', 0o600);
    let exited = null;
    let child;
    try {
      child = childProcess.spawn(argv[0], argv.slice(1), { detached: true, stdio: ['ignore', log, log], env, cwd });
    } finally {
      fs.closeSync(log);
    }
    child.on('error', (e) => (exited = e.message));
    child.on('exit', (code, signal) => (exited = signal || `exit ${code}`));
    child.unref();
    files.writePrivate(files.pidPath(), JSON.stringify({ pid: child.pid, port, console: kind.name }) + '\n');

    const deadline = Date.now() + proc.START_WAIT_MS;
    while (Date.now() < deadline && exited === null) {
      if (await kind.healthy(port)) {
        const foreign = await notOurs(child.pid, port);
        if (foreign) throw await fail(exited === null ? child.pid : null, notOurListener(foreign.address, foreign.uid, foreign.unknown));
        const registered = await setUp(child.pid, proc.logSince(logStart));
        return answer(registered, { pid: child.pid, meshListener: await meshAfterStart(child.pid, port) });
      }
      await files.sleep(100);
    }
    const said = proc.logSince(logStart);
    const why = /EADDRINUSE/.test(said) ? portTaken(port)
      : said.includes('tavelune: set-up failed') ? setUpFailed(`详见 ${files.logPath()}`)
      : new Failure('CloudCLI 控制台未能启动', `详见 ${files.logPath()}`);
    throw await fail(exited === null ? child.pid : null, why);
  });
}

module.exports = { start };
