// The account area's own texts, and how a failure turns into one.

export const MSG = {
  qrHintIdle: "点「连接」后，此处显示登录二维码。",
  enterCredentials: "请输入邮箱和密码",
  signingIn: "登录中…",
  signIn: "登录",
  badCredentials: "邮箱或密码不正确",
  noAccessToken: "登录态获取失败，请重新登录",
  signedOut: "已退出登录（组网配置保留，重新登录即可恢复）",
  switchedNetwork: "已切换到账号网络",
  unknownError: "未知错误",
  serviceTimeout: "账号服务无响应",
  ticketWithoutId: "票据缺少 id",
  ticketQuota: "本账号一小时内生成的登录二维码已达上限，请稍后再试",
  ticketBadExpiry: "票据有效期无法解析",
  defaultDeviceLabel: "手机",
} as const;

export const signInFailed = (message: string) => `登录失败：${message}`;
export const signedInSettings = (email: string) => `已登录 ${email}，并以账号组网`;
export const signedInGate = (email: string) => `已登录 ${email}，手机扫码即可连接`;
export const switchFailed = (reason: string) => `账号网络切换失败：${reason}`;
export const ticketFailed = (reason: string) => `登录票据创建失败：${reason}`;
export const joinedHint = (label: string) => `📱 ${label} 已接入`;
export const joinedToast = (label: string) => `${label} 已扫码接入`;

// A command rejects with its message string, shown unchanged; a failure raised by the panel or
// the account service is an Error, written "Error: <message>".
export function reasonOf(e: unknown): string {
  return typeof e === "string" ? e : String(e);
}

// The failure's message alone (sign-in's "登录失败：<message>").
export function messageOf(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// A failed ticket creation's reason: the account service's hourly cap (PT429) in our words,
// otherwise the service's own message, or 未知错误 when it gave none.
export function ticketCreationMessage(error: unknown): string {
  const { code, message } = (error ?? {}) as { code?: unknown; message?: unknown };
  if (code === "PT429") return MSG.ticketQuota;
  return typeof message === "string" && message !== "" ? message : MSG.unknownError;
}
