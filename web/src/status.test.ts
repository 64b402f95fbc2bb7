import { describe, expect, it } from "vitest";
import statusP2p from "../../tests/fixtures/daemon/status-p2p.json";
import statusRelay from "../../tests/fixtures/daemon/status-relay.json";
import statusStopped from "../../tests/fixtures/daemon/status-stopped.json";
import { deriveStatusView, statusSubText, upgradeBannerView } from "./status";
import type { DaemonStatus } from "./types";

const ds = (running: boolean, paths: string[], network: DaemonStatus["network"] = { name: "home-net" }): DaemonStatus => ({
  easytier: { running },
  peers: paths.map((pathType, i) => ({ ipv4: `10.0.0.${i + 2}`, hostname: "", pathType, latMs: 9 })),
  network,
  version: "0.9.19",
});

describe("deriveStatusView", () => {
  const rows: [string, boolean, DaemonStatus | null, number | null, string, string, string][] = [
    ["unreachable wins over everything", false, ds(true, ["p2p"]), 1, "error", "daemon 未连接", "#ff6b4a"],
    ["unreachable, no status", false, null, null, "error", "daemon 未连接", "#ff6b4a"],
    ["any p2p peer", true, ds(true, ["relay", "p2p"]), null, "p2p", "P2P 直连", "#0a8a5f"],
    ["only relayed peers", true, ds(true, ["relay", "tcp"]), null, "relay", "中继模式", "#7bc96f"],
    ["engine up, no peers (even while connecting)", true, ds(true, []), 1, "connecting", "已组网，等待手机接入", "#b26a00"],
    ["engine down while connecting", true, ds(false, ["p2p"]), 1, "connecting", "连接中…", "#b26a00"],
    ["engine down, peers ignored", true, ds(false, ["p2p"]), null, "offline", "未连接", "#666666"],
    ["reachable but no status record", true, null, null, "offline", "未连接", "#666666"],
    ["peers key missing", true, { easytier: { running: true } }, null, "connecting", "已组网，等待手机接入", "#b26a00"],
  ];
  it.each(rows)("%s", (_name, daemonReachable, daemonStatus, connectingSince, key, text, color) => {
    expect(deriveStatusView({ daemonReachable, daemonStatus, connectingSince })).toEqual({ key, text, color });
  });
});

// The answers the stand-in gives and the native client passes on.
describe("the sample daemon answers", () => {
  it.each([
    ["status-stopped", statusStopped, "offline", "未连接", "tavelune-demo", false],
    ["status-p2p", statusP2p, "p2p", "P2P 直连", "tavelune-demo · 1 个对端", false],
    ["status-relay (a later peer is direct)", statusRelay, "p2p", "P2P 直连", "tavelune-demo · 2 个对端", true],
  ] as [string, DaemonStatus, string, string, string, boolean][])("%s", (_name, ds, key, text, sub, upgrade) => {
    expect(deriveStatusView({ daemonReachable: true, daemonStatus: ds, connectingSince: null })).toMatchObject({ key, text });
    expect(statusSubText(ds)).toBe(sub);
    expect(upgradeBannerView(true, ds).shown).toBe(upgrade);
  });
});

describe("statusSubText", () => {
  it.each([
    ["network and running engine", ds(true, []), "home-net · 0 个对端"],
    ["two peers", ds(true, ["p2p", "relay"]), "home-net · 2 个对端"],
    ["network, engine stopped", ds(false, ["p2p"]), "home-net"],
    ["engine running, no network", ds(true, ["p2p"], null), "1 个对端"],
    ["neither", ds(false, [], null), ""],
    ["no status", null, ""],
  ] as [string, DaemonStatus | null, string][])("%s", (_n, status, want) => {
    expect(statusSubText(status)).toBe(want);
  });
});

describe("upgradeBannerView", () => {
  it.each([
    [true, "0.9.19", false, "0.9.19"],
    [true, "0.9.18", true, "0.9.18"],
    [true, "0.9.20", true, "0.9.20"],
    [true, " 0.9.19", true, " 0.9.19"],
    [true, undefined, true, "?"],
    [true, null, true, "?"],
    [false, "0.9.18", false, "0.9.18"],
  ] as [boolean, string | null | undefined, boolean, string][])("reachable=%s version=%s", (reachable, version, shown, current) => {
    expect(upgradeBannerView(reachable, { easytier: { running: false }, peers: [], version })).toEqual({ shown, current });
  });
  it("is hidden without a status record", () => {
    expect(upgradeBannerView(true, null).shown).toBe(false);
  });
});
