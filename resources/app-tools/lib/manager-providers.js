// What the panel's settings read besides the console: the model-provider settings found on
// this machine, the consent to look for them, the `claude` program, and the verbs `scan` and
// `telemetry`.

'use strict';

const fs = require('node:fs');
const path = require('node:path');

const { Failure } = require('./failure.js');
const { onPath } = require('./executables.js');
const files = require('./manager-state.js');

const str = (v) => (typeof v === 'string' ? v : null);

function bootUUID() {
  try {
    if (process.platform === 'linux') return fs.readFileSync('/proc/sys/kernel/random/boot_id', 'utf8').trim() || null;
    if (process.platform === 'darwin') {
      const out = require('node:child_process').execFileSync('/usr/sbin/sysctl', ['-n', 'kern.bootsessionuuid'], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      return out.trim() || null;
    }
  } catch {}
  return null;
}

function claudePath() {
  return onPath('claude', process.env.PATH);
}

// Enough of a token to recognise it, never enough to use it.
function tokenPreview(token) {
  if (typeof token !== 'string' || token === '') return null;
  return token.length >= 12 ? `${token.slice(0, 4)}…${token.slice(-2)}` : '…';
}

function providerFrom(label, source, vars) {
  const text = (k) => (typeof vars[k] === 'string' && vars[k] !== '' ? vars[k] : null);
  const base = text('ANTHROPIC_BASE_URL');
  const token = text('ANTHROPIC_AUTH_TOKEN') || text('ANTHROPIC_API_KEY');
  if (!base && !token) return null;
  let host = 'api.anthropic.com';
  if (base) {
    try {
      host = new URL(base).host || base;
    } catch {
      host = base;
    }
  }
  return { label, source, isDefault: false, host, model: text('ANTHROPIC_MODEL'), tokenPreview: tokenPreview(token) };
}

function providers() {
  const list = [];
  const shell = providerFrom('终端环境变量', 'shell', process.env);
  if (shell) list.push(shell);
  const settings = files.readJson(path.join(files.home(), '.claude', 'settings.json'));
  const env = settings && settings.env && typeof settings.env === 'object' ? settings.env : null;
  const fromSettings = env ? providerFrom('Claude Code 设置', 'claude-settings', env) : null;
  if (fromSettings) list.push(fromSettings);
  // Claude Code lets its settings' env block override the shell, so that one is in effect.
  if (list.length) (fromSettings || list[0]).isDefault = true;
  return list;
}

// Only macOS asks the user (once a boot) before these files are read. Elsewhere consent is a
// given, so the panel never shows a prompt that no system dialog stands behind.
function providerConsent(state) {
  const boot = bootUUID();
  if (process.platform !== 'darwin') {
    return { providerScanConsent: true, bootUUID: boot, providerConsentBoot: boot, providerConsentAskedBoot: boot };
  }
  return {
    providerScanConsent: state.providerScanConsent === true,
    bootUUID: boot,
    providerConsentBoot: str(state.providerConsentBoot),
    providerConsentAskedBoot: str(state.providerConsentAskedBoot),
  };
}

// The scan itself: nothing here asks the user, so consent is granted for the current boot.
async function scan() {
  const boot = bootUUID();
  await files.updateState((s) => {
    s.providerScanConsent = true;
    s.providerConsentAskedBoot = boot;
    s.providerConsentBoot = boot;
  });
  return { ok: true, granted: true, providers: providers() };
}

async function telemetry(choice) {
  if (choice !== 'on' && choice !== 'off') throw new Failure('用法：telemetry on|off');
  const state = await files.updateState((s) => {
    s.telemetryOptIn = choice === 'on';
  });
  return { ok: true, telemetryOptIn: state.telemetryOptIn };
}

module.exports = { providers, providerConsent, claudePath, scan, telemetry };
