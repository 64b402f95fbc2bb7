// Every way an install of the console fails, as the one message the user sees: the step it
// failed in, why where that is known, and where the log is.

'use strict';

const fs = require('node:fs');
const path = require('node:path');

const { Failure } = require('./failure.js');

const STEP_NAMES = {
  prepare: '准备安装目录',
  download: '下载软件包',
  place: '放入原生模块',
  native: '编译原生模块',
  check: '检查原生模块',
  finish: '放入安装目录',
};

const NO_REGISTRY = '无法连接 npm 仓库';
const NO_SPACE = '磁盘空间不足';
const NO_WRITE = '没有写入权限';

const NETWORK = /^(ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|ECONNABORTED)$/;

function stepName(step) {
  return STEP_NAMES[step] || step;
}

// Why an error code stopped the install, in words; null for codes that say nothing to a user.
function codeReason(code) {
  if (typeof code !== 'string') return null;
  if (NETWORK.test(code)) return NO_REGISTRY;
  if (code === 'ENOSPC' || code === 'EDQUOT') return NO_SPACE;
  if (code === 'EACCES' || code === 'EPERM') return NO_WRITE;
  return null;
}

// The last "npm error" lines of the log say more than a bare exit code.
function npmReason(logText) {
  const lines = logText.split('\n');
  const code = lines.map((l) => /^npm (?:error|ERR!) code (\S+)/.exec(l)).filter(Boolean).at(-1);
  if (code) return codeReason(code[1]) || `npm ${code[1]}`;
  // A compiler or linker that ran out of room says so in its own words.
  if (lines.some((l) => /No space left on device/.test(l))) return NO_SPACE;
  return null;
}

function logTail(log) {
  try {
    const size = fs.statSync(log).size;
    const fd = fs.openSync(log, 'r');
    try {
      const len = Math.min(size, 20000);
      const buf = Buffer.alloc(len);
      fs.readSync(fd, buf, 0, len, size - len);
      return buf.toString('utf8');
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return '';
  }
}

// What the user can do about it: every start (a retry, the next connect) installs afresh. Said
// without naming a button, since the panel, the tray and tavelune-invoke all show it.
function hint(log, why) {
  const advice =
    why === NO_REGISTRY ? '请检查网络连接后重试'
    : why === NO_SPACE ? '请清理磁盘空间后重试'
    : why === NO_WRITE ? `请检查 ${path.dirname(log)} 的写入权限后重试`
    : null;
  return advice ? `${advice}；详见 ${log}` : `详见 ${log}；重试会重新安装`;
}

// A program of the step that did not end well: { code, signal, error } as Jobs.run resolves.
function stepFailed(step, ran, log, what) {
  let why = null;
  if (ran.error) why = codeReason(ran.error.code) || ran.error.message;
  else if (ran.signal) why = `${what}被终止（${ran.signal}）`;
  else why = npmReason(logTail(log));
  return new Failure(`CloudCLI 安装失败（${stepName(step)}）${why ? `：${why}` : ''}`, hint(log, why));
}

// Our own file work failed (a full disk, a folder we may not write).
function fileFailed(step, error, log) {
  const why = codeReason(error && error.code) || (error && error.message) || null;
  return new Failure(`CloudCLI 安装失败（${stepName(step)}）${why ? `：${why}` : ''}`, hint(log, why));
}

// A native module built with the app is missing or not the file it was built as: the app's
// own files are damaged, which only reinstalling the app mends.
function shippedBroken(detail, log) {
  return new Failure(`CloudCLI 安装失败（${stepName('place')}）：随应用提供的原生模块已损坏（${detail}）`,
    `请重新安装 Tavelune 后再连接；详见 ${log}`);
}

module.exports = { stepName, stepFailed, fileFailed, shippedBroken, npmReason, codeReason };
