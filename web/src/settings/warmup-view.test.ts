import { describe, expect, it } from "vitest";
import warmupAnswer from "../../../tests/fixtures/daemon/tcc-warmup.json";
import type { WarmupResult } from "../types";
import { anyPending, warmupFailureToast, warmupStateText } from "./warmup-view";

const all = (v: string) => ({ Desktop: v, Documents: v, Downloads: v });

describe("warmupStateText", () => {
  it.each<[string, WarmupResult | null, string]>([
    ["all granted", warmupAnswer, "文件夹访问授权：桌面 ✓ · 文稿 ✓ · 下载 ✓"],
    [
      "each folder value, in display order",
      { ok: false, domains: { Downloads: "error:EPERM", Documents: "denied", Desktop: "pending" } },
      "文件夹访问授权：桌面：待允许（请看系统弹窗） · 文稿：已拒绝 · 下载：异常（EPERM）",
    ],
    [
      "missing and unknown folders",
      { ok: false, domains: { Desktop: "maybe", Documents: null } },
      "文件夹访问授权：桌面：未知 · 文稿：未知 · 下载：未知",
    ],
    ["no domains at all", { ok: false }, "文件夹访问授权：桌面：未知 · 文稿：未知 · 下载：未知"],
    ["an empty error detail", { domains: { ...all("ok"), Desktop: "error:" } }, "文件夹访问授权：桌面：异常（） · 文稿 ✓ · 下载 ✓"],
    ["no_ticket", { ok: false, error: "no_ticket" }, "控制台免登票据缺失，无法预热"],
    ["console_offline", { ok: false, error: "console_offline" }, "控制台未运行，无法预热"],
    ["auth_failed", { ok: false, error: "auth_failed" }, "控制台登录态获取失败，无法预热"],
    ["endpoint_missing", { ok: false, error: "endpoint_missing" }, "CloudCLI 未打 TCC 补丁：重启控制台后生效"],
    ["warmup_failed", { ok: false, error: "warmup_failed" }, "预热请求失败，可稍后重试"],
    ["an unknown code shows itself", { ok: false, error: "teapot" }, "teapot"],
    ["a hint wins over the code's text", { ok: false, error: "console_offline", hint: "先点「连接」" }, "先点「连接」"],
    ["an empty hint counts as none", { ok: false, error: "no_ticket", hint: "" }, "控制台免登票据缺失，无法预热"],
    ["an error wins over folders", { ok: false, error: "auth_failed", domains: all("ok") }, "控制台登录态获取失败，无法预热"],
  ])("%s", (_name, r, want) => {
    expect(warmupStateText(r)).toBe(want);
  });
});

describe("warm-up outcome", () => {
  it("is pending while any folder waits for the user", () => {
    expect(anyPending({ domains: { ...all("ok"), Downloads: "pending" } })).toBe(true);
    expect(anyPending({ domains: all("denied") })).toBe(false);
    expect(anyPending(null)).toBe(false);
  });

  it.each<[WarmupResult, string]>([
    [{ ok: false, error: "console_offline", hint: "先连接" }, "先连接"],
    [{ ok: false, error: "console_offline" }, "控制台未运行，无法预热"],
    [{ ok: false, error: "teapot" }, "预热未完成"],
  ])("failure toast for %j is %j", (r, want) => {
    expect(warmupFailureToast(r)).toBe(want);
  });
});
