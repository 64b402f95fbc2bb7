// The real CloudCLI console (npm @siteboon/claude-code-ui), installed for the user by
// cloudcli-install.js and run unmodified with console-preload.mjs loaded first. Its own unsafe
// defaults are replaced: a database of ours (the package ships one that already holds a user),
// a JWT secret of its own for each run, loopback and mesh listening only, and the account registered by the
// manager alone.

'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const { Failure, setUpFailed } = require('./failure.js');
const { request, jsonBody } = require('./http-probe.js');
const installer = require('./cloudcli-install.js');

// What console-setup.mjs writes to the console's log when it registered the administrator.
const REGISTERED_LINE = 'tavelune: registered the administrator';
const preload = path.join(__dirname, 'console-preload.mjs');
const sourceDir = path.join(__dirname, '..', 'cloudcli');
// Never passed on: each would let a browser in without our sign-in, or undo our settings.
const SCRUBBED = ['VITE_IS_PLATFORM', 'API_KEY', 'JWT_SECRET', 'DATABASE_PATH', 'PORT', 'HOST'];

function dirs(stateDir) {
  return {
    appDir: path.join(stateDir, 'cloudcli'),
    dataDir: path.join(stateDir, 'cloudcli-data'),
    installLog: path.join(stateDir, 'cloudcli-install.log'),
  };
}

// The shipped runtime's folder (resources/runtime), whose include/ has the Node.js headers.
function runtimeDir() {
  const dir = path.join(__dirname, '..', '..', 'runtime');
  return fs.existsSync(dir) ? dir : null;
}

// The console's native modules built with the app (resources/console-natives; packaged builds).
const nativesDir = path.join(__dirname, '..', '..', 'console-natives');

async function post(port, target, body, headers = {}) {
  return request(port, {
    method: 'POST',
    path: target,
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
    timeoutMs: 20000,
  });
}

module.exports = {
  name: 'cloudcli',

  isInstalled: ({ stateDir }) => installer.isInstalled(dirs(stateDir).appDir, sourceDir, nativesDir),

  async ensureInstalled({ stateDir, say }) {
    const { appDir, installLog } = dirs(stateDir);
    if (installer.isInstalled(appDir, sourceDir, nativesDir)) return;
    await installer.install({ appDir, sourceDir, runtimeDir: runtimeDir(), nativesDir, log: installLog, say });
  },

  launch({ stateDir, statePath, port, marker, home }) {
    const { appDir, dataDir } = dirs(stateDir);
    fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    const env = { ...process.env };
    for (const name of SCRUBBED) delete env[name];
    Object.assign(env, {
      PORT: String(port),
      DATABASE_PATH: path.join(dataDir, 'auth.db'),
      TAVELUNE_CONSOLE_STATE: statePath,
    });
    return {
      // cli.js reads only its first argument, so the marker after it is ours alone.
      argv: [process.execPath, '--import', pathToFileURL(preload).href, installer.entryPath(appDir), 'start', marker],
      env,
      cwd: home,
    };
  },

  async healthy(port) {
    const answer = await request(port, { path: '/health' });
    const body = jsonBody(answer);
    return answer !== null && answer.status === 200 && body !== null && body.status === 'ok';
  },

  async needsSetup(state, port, ctx, healthy) {
    const body = healthy ? jsonBody(await request(port, { path: '/api/auth/status' })) : null;
    if (body && typeof body.needsSetup === 'boolean') return body.needsSetup;
    return !state.adminPassword || !module.exports.isInstalled(ctx);
  },

  // The console registers the administrator itself before it serves anyone (console-setup.mjs);
  // here the stored password must still sign in, since the ticket sign-in relies on it. True
  // when this run of the console registered it (its log since launch says so).
  async setUp(state, port, logSinceLaunch) {
    const creds = { username: state.adminUser, password: state.adminPassword };
    const status = jsonBody(await request(port, { path: '/api/auth/status', timeoutMs: 5000 }));
    if (!status || status.needsSetup !== false) {
      throw setUpFailed(status ? '控制台仍未注册管理员' : '控制台未回答 /api/auth/status');
    }
    const login = await post(port, '/api/auth/login', creds);
    if (login && login.status === 200) return logSinceLaunch.includes(REGISTERED_LINE);
    if (login && login.status === 401) {
      throw new Failure(
        'CloudCLI 控制台已有管理员，但 Tavelune 保存的密码与之不符',
        '停止 CloudCLI 后删除 ~/.tavelune/cloudcli-data 再启动，控制台会重新初始化（其中的账户数据会清除）',
      );
    }
    throw new Failure('CloudCLI 控制台登录检查失败', `控制台回答 ${login ? login.status : '超时'}`);
  },
};
