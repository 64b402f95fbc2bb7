// Texts of the folder-access warm-up, derived from the daemon's answer. Pure: no DOM.
import type { WarmupResult } from "../types";

// Display order.
export const FOLDERS: readonly (readonly [key: string, label: string])[] = [
  ["Desktop", "桌面"],
  ["Documents", "文稿"],
  ["Downloads", "下载"],
];

export const ERROR_TEXTS: Readonly<Record<string, string>> = {
  no_ticket: "控制台免登票据缺失，无法预热",
  console_offline: "控制台未运行，无法预热",
  auth_failed: "控制台登录态获取失败，无法预热",
  endpoint_missing: "CloudCLI 未打 TCC 补丁：重启控制台后生效",
  warmup_failed: "预热请求失败，可稍后重试",
};

export const WARMUP_PENDING_TOAST = "macOS 正在询问文件夹访问权限：请在系统弹窗点「允许」";
export const WARMUP_DONE_TOAST = "桌面 / 文稿 / 下载均已授权，手机远程建项目不再弹窗";
export const WARMUP_INCOMPLETE_TOAST = "预热未完成";

const present = (v: unknown): v is string | number | boolean => v != null && v !== "";

export function warmupError(r: WarmupResult | null | undefined): string | null {
  return present(r?.error) ? String(r.error) : null;
}

function hintOf(r: WarmupResult | null | undefined): string | null {
  return present(r?.hint) ? String(r.hint) : null;
}

function codeText(code: string): string | null {
  return Object.hasOwn(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : null;
}

function folderValue(r: WarmupResult | null | undefined, key: string): unknown {
  const domains = r?.domains;
  return domains != null && typeof domains === "object" ? domains[key] : undefined;
}

function folderPart(label: string, value: unknown): string {
  if (value === "ok") return `${label} ✓`;
  if (value === "pending") return `${label}：待允许（请看系统弹窗）`;
  if (value === "denied") return `${label}：已拒绝`;
  if (typeof value === "string" && value.startsWith("error:")) return `${label}：异常（${value.slice(6)}）`;
  return `${label}：未知`;
}

// The state line under the warm-up button.
export function warmupStateText(r: WarmupResult | null | undefined): string {
  const error = warmupError(r);
  if (error !== null) return hintOf(r) ?? codeText(error) ?? error;
  return "文件夹访问授权：" + FOLDERS.map(([key, label]) => folderPart(label, folderValue(r, key))).join(" · ");
}

export function anyPending(r: WarmupResult | null | undefined): boolean {
  return FOLDERS.some(([key]) => folderValue(r, key) === "pending");
}

// The toast for an answer that is neither granted nor pending and carries a failure code.
export function warmupFailureToast(r: WarmupResult | null | undefined): string {
  const error = warmupError(r);
  return hintOf(r) ?? (error === null ? null : codeText(error)) ?? WARMUP_INCOMPLETE_TOAST;
}
