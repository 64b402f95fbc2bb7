// A failed console start stays in the panel's state, and in sight, until the next start begins.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { RETRYING_ROW_TEXT, startView, type StartInputs } from "./console-start-view";
import { initialState, state } from "./state";

const bridge = vi.hoisted(() => ({
  starts: [] as { resolve: (v: unknown) => void; reject: (e: unknown) => void }[],
}));

vi.mock("./bridge", () => ({
  invoke: (name: string) => {
    if (name !== "cloudcli_start") return Promise.reject(new Error("unexpected " + name));
    return new Promise((resolve, reject) => bridge.starts.push({ resolve, reject }));
  },
  listen: async () => () => {},
}));

const { attemptConsoleStart, forgetFailureOfRunningConsole } = await import("./console-start");

const LOG = "/home/u/.tavelune/cloudcli-install.log";
const down = { running: false, healthy: false, needsSetup: false };
const up = { running: true, healthy: true, needsSetup: false };

describe("startView", () => {
  const base: StartInputs = { consoleFailure: null, consoleRetrying: false, consoleStatus: down, busy: false };
  const failed = (reason: string, auto = false) => ({ ...base, consoleFailure: { reason, auto } });
  const install = `CloudCLI 安装失败（编译原生模块）：磁盘空间不足（请清理磁盘空间后重试；详见 ${LOG}）`;
  const port = "CloudCLI 控制台无法启动：端口 3001 已被占用（请关闭占用该端口的程序后重试）";
  const cases: Array<[string, StartInputs, { row: string | null; failure: string | null; retryEnabled: boolean }]> = [
    ["no failure: the row shows the console's state", base, { row: null, failure: null, retryEnabled: false }],
    ["an install failure, as the manager names it", failed(install), { row: install, failure: install, retryEnabled: true }],
    ["the auto-start's failure from the manager keeps its words", failed(port, true), { row: port, failure: port, retryEnabled: true }],
    [
      "no Node.js: said to be the console's start",
      failed("找不到 Node.js：需要安装 Node.js ≥ 22"),
      {
        row: "CloudCLI 启动失败：找不到 Node.js：需要安装 Node.js ≥ 22",
        failure: "CloudCLI 启动失败：找不到 Node.js：需要安装 Node.js ≥ 22",
        retryEnabled: true,
      },
    ],
    [
      "the auto-start's bare failure says it was the auto-start",
      failed("Failed to fetch", true),
      { row: "CloudCLI 自动启动失败：Failed to fetch", failure: "CloudCLI 自动启动失败：Failed to fetch", retryEnabled: true },
    ],
    ["an empty reason", failed("  "), { row: "CloudCLI 启动失败：未知错误", failure: "CloudCLI 启动失败：未知错误", retryEnabled: true }],
    ["while a connect or disconnect runs the retry waits", { ...failed(port), busy: true }, { row: port, failure: port, retryEnabled: false }],
    ["the console state unknown (a failed refresh)", { ...failed(port), consoleStatus: null }, { row: port, failure: port, retryEnabled: true }],
    ["running but not set up yet", { ...failed(port), consoleStatus: { ...up, needsSetup: true } }, { row: port, failure: port, retryEnabled: true }],
    ["the console runs after all: nothing to retry", { ...failed(port), consoleStatus: up }, { row: null, failure: null, retryEnabled: false }],
    ["the retry runs", { ...base, consoleRetrying: true, busy: true }, { row: RETRYING_ROW_TEXT, failure: null, retryEnabled: false }],
    ["the retry ran and the console is up", { ...base, consoleRetrying: true, consoleStatus: up }, { row: null, failure: null, retryEnabled: false }],
  ];
  it.each(cases)("%s", (_name, inputs, want) => {
    expect(startView(inputs)).toEqual(want);
  });
});

describe("attemptConsoleStart", () => {
  beforeEach(() => {
    Object.assign(state, initialState());
    bridge.starts = [];
  });

  it("keeps the failure until the next start begins, then clears it for good when that one succeeds", async () => {
    const first = attemptConsoleStart(true);
    bridge.starts[0].reject("CloudCLI 安装失败（下载软件包）：无法连接 npm 仓库（请检查网络连接后重试；详见 x）");
    await expect(first).rejects.toBe("CloudCLI 安装失败（下载软件包）：无法连接 npm 仓库（请检查网络连接后重试；详见 x）");
    expect(state.consoleFailure).toEqual({
      reason: "CloudCLI 安装失败（下载软件包）：无法连接 npm 仓库（请检查网络连接后重试；详见 x）",
      auto: true,
    });

    const retry = attemptConsoleStart(false);
    expect(state.consoleFailure).toBeNull();
    bridge.starts[1].resolve({ adminPassword: "pw" });
    await expect(retry).resolves.toEqual({ adminPassword: "pw" });
    expect(state.consoleFailure).toBeNull();
  });

  it("a retry that fails again replaces the failure with its own", async () => {
    state.consoleFailure = { reason: "old", auto: true };
    const retry = attemptConsoleStart(false);
    bridge.starts[0].reject(new Error("CloudCLI 控制台未能启动"));
    await expect(retry).rejects.toThrow();
    expect(state.consoleFailure).toEqual({ reason: "Error: CloudCLI 控制台未能启动", auto: false });
  });

  it("a console refresh that finds the console up and set up ends the failure; any other state keeps it", () => {
    const kept = [down, { ...up, needsSetup: true }, null];
    for (const status of kept) {
      state.consoleFailure = { reason: "x", auto: false };
      state.consoleStatus = status;
      forgetFailureOfRunningConsole();
      expect(state.consoleFailure).not.toBeNull();
    }
    state.consoleStatus = up;
    forgetFailureOfRunningConsole();
    expect(state.consoleFailure).toBeNull();
  });
});
