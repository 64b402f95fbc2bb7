import { describe, expect, it } from "vitest";
import { localConsoleAddress, MASKED_PASSWORD, networkCardView, type CardInputs } from "./network-card";
import statusP2p from "../../tests/fixtures/daemon/status-p2p.json";
import statusRelay from "../../tests/fixtures/daemon/status-relay.json";
import type { ConsoleConfig, DaemonStatus } from "./types";

const daemon: DaemonStatus = statusP2p;
const config: ConsoleConfig = {
  cloudcli: { port: 3555, autoLoginToken: "t/k n", adminUser: "admin", adminPassword: "s3cret" },
  networkName: "cfg-net",
  virtualIp: "10.9.9.9",
  meshListener: { virtualIp: "10.144.0.1", held: true, problem: null },
};
const base: CardInputs = {
  daemonStatus: daemon,
  consoleStatus: { running: true, healthy: true, needsSetup: false },
  consoleConfig: config,
  consoleError: null,
  autoStarting: false,
  passwordShown: false,
};

describe("networkCardView", () => {
  it("fills every row from a full state", () => {
    expect(networkCardView(base)).toEqual({
      netName: "tavelune-demo",
      netIp: "10.144.0.1",
      netUrl: "http://10.144.0.1:3555/api/auth/auto?ticket=t%2Fk%20n",
      localUrl: "http://localhost:3555/api/auth/auto?ticket=t%2Fk%20n",
      localUrlEnabled: true,
      cloudState: "运行中 ✓",
      adminUser: "admin",
      adminPw: MASKED_PASSWORD,
      pwToggle: "显示",
      pwToggleEnabled: true,
      link: "Mac → 手机 直连（12 ms）",
      traffic: "↓ 2.0 KB  ↑ 1023 B",
    });
    expect(networkCardView({ ...base, passwordShown: true })).toMatchObject({ adminPw: "s3cret", pwToggle: "隐藏" });
  });

  it("describes the first peer's relayed link through the active relay", () => {
    expect(networkCardView({ ...base, daemonStatus: statusRelay })).toMatchObject({
      link: "Mac → relay-hk（38 ms）→ 手机｜端到端 85 ms",
      traffic: "↓ 1.5 MB  ↑ 1.00 GB",
    });
  });

  it("ends the addresses after the port without a ticket, and defaults the port", () => {
    const v = networkCardView({ ...base, consoleConfig: { cloudcli: { autoLoginToken: null } } });
    expect(v.netUrl).toBe("http://10.144.0.1:3001");
    expect(v.localUrl).toBe("http://localhost:3001");
    expect(localConsoleAddress(null)).toBe("http://localhost:3001");
  });

  const TICKET = "?ticket=t%2Fk%20n";
  it.each([
    ["held by the console", { virtualIp: "10.144.0.1", held: true }, true, `http://10.144.0.1:3555/api/auth/auto${TICKET}`],
    ["held, but the console does not answer", { virtualIp: "10.144.0.1", held: true }, false, "http://10.144.0.1:3555"],
    ["taken by another program", { virtualIp: "10.144.0.1", held: false, problem: "网络地址 10.144.0.1:3555 被另一个程序占用（uid 65534），控制台无法在此监听" }, true,
      "http://10.144.0.1:3555（网络地址 10.144.0.1:3555 被另一个程序占用（uid 65534），控制台无法在此监听）"],
    ["held, but for another address than the daemon's now", { virtualIp: "10.9.9.9", held: true, problem: null }, true, "http://10.144.0.1:3555"],
    ["not reported (an older manager)", null, true, "http://10.144.0.1:3555"],
  ] as const)("the mesh address %s", (_why, meshListener, healthy, want) => {
    const v = networkCardView({ ...base, consoleConfig: { ...config, meshListener }, consoleStatus: { running: true, healthy } });
    expect(v.netUrl).toBe(want);
    expect(v.localUrl).toBe(`http://localhost:3555${healthy ? `/api/auth/auto${TICKET}` : ""}`);
  });

  it("after a failed console refresh shows the failure and keeps the previous configuration", () => {
    const v = networkCardView({ ...base, daemonStatus: null, consoleStatus: null, consoleError: "node 未找到" });
    expect(v).toMatchObject({
      cloudState: "node 未找到",
      netName: "cfg-net",
      netIp: "10.9.9.9",
      adminUser: "admin",
      localUrl: "—",
      localUrlEnabled: false,
      link: "—",
      traffic: "—",
    });
  });

  it.each([
    [{ running: true, healthy: false, needsSetup: false }, null, false, "进程在，未就绪"],
    [{ running: false, healthy: false, needsSetup: true }, null, false, "未运行（待初始化）"],
    [{ running: true, healthy: true, needsSetup: true }, null, true, "运行中 ✓（待初始化）"],
    [{ running: true, healthy: false }, null, true, "启动中…"],
    [null, "boom", true, "启动中…"],
    [null, null, false, "—"],
  ] as const)("console %j error %j autoStarting %j → %s", (consoleStatus, consoleError, autoStarting, want) => {
    expect(networkCardView({ ...base, consoleStatus, consoleError, autoStarting }).cloudState).toBe(want);
  });

  it("without a password disables the toggle", () => {
    const v = networkCardView({ ...base, consoleConfig: { cloudcli: { port: 3001 } } });
    expect(v).toMatchObject({ adminPw: "（未设置——连接后自动生成）", pwToggleEnabled: false, adminUser: "—" });
  });
});
