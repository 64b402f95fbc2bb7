// A failure the manager answers as {"ok":false,"error":…,"hint":…}, and the texts of the
// failures more than one module gives.

'use strict';

class Failure extends Error {
  constructor(error, hint) {
    super(error);
    this.hint = hint;
  }
}

function portTaken(port) {
  return new Failure(`CloudCLI 控制台无法启动：端口 ${port} 已被占用`, '请关闭占用该端口的程序后重试');
}

// A start still holds its lock (stop and start wait for it). While it installs the console, that
// can take minutes.
function startBusy(installing) {
  return installing
    ? new Failure('CloudCLI 正在安装', '首次安装需要几分钟，请稍后重试')
    : new Failure('另一个 cloudcli-manager 操作仍在进行', '请稍后重试');
}

// The console could not register its administrator (it ends then), or its administrator is not
// the one the manager knows.
function setUpFailed(detail) {
  return new Failure('CloudCLI 控制台初始化失败', detail);
}

// The port answered, but not through a socket of the console just started: someone else listens
// there (or nobody does any more). Its administrator password and setup key were not sent.
const UNSEEN = '无法从系统读取套接字表，不能确认监听它的程序';

function notOurListener(address, uid, unknown = false) {
  const who = unknown ? UNSEEN : uid === null ? '没有程序在监听' : `监听它的程序属于 uid ${uid}`;
  return new Failure(
    `CloudCLI 控制台无法启动：${address} 上应答的不是刚启动的控制台（${who}）`,
    '未向其发送管理员密码和设置密钥；请关闭占用该端口的程序后重试',
  );
}

// Why the daemon's token was not sent: the same words as the app's own daemon client.
function untrustedDaemon(port, uid) {
  return uid === null
    ? `无法确认监听端口 ${port} 的程序属于谁，未发送 API token`
    : `监听端口 ${port} 的程序属于另一个用户（uid ${uid}），未发送 API token`;
}

// Why the console's mesh address carries no sign-in ticket: the console does not hold it.
function meshNotHeld(address, uid, unknown = false) {
  if (unknown) return `网络地址 ${address}：${UNSEEN}，不附带登录凭证`;
  return uid === null
    ? `控制台尚未在网络地址 ${address} 上监听`
    : `网络地址 ${address} 被另一个程序占用（uid ${uid}），控制台无法在此监听`;
}

module.exports = { Failure, portTaken, startBusy, notOurListener, setUpFailed, untrustedDaemon, meshNotHeld };
