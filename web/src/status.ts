// Connection status derived from the panel state. Pure: no DOM, no bridge.
// The tray's dot is generated from the same table at build time.
import colours from "../../src/tray/status-colours.json";
import { EXPECTED_DAEMON_VERSION } from "./state";
import type { DaemonStatus, PeerEntry, StatusView } from "./types";

export interface StatusInputs {
  daemonReachable: boolean;
  daemonStatus: DaemonStatus | null;
  connectingSince: number | null;
}

export function peersOf(ds: DaemonStatus | null | undefined): PeerEntry[] {
  const peers = ds?.peers;
  return Array.isArray(peers) ? peers.filter((p): p is PeerEntry => p != null && typeof p === "object") : [];
}

export function engineRuns(ds: DaemonStatus | null | undefined): boolean {
  return ds?.easytier?.running === true;
}

export function isConnected(s: Pick<StatusInputs, "daemonReachable" | "daemonStatus">): boolean {
  return s.daemonReachable && engineRuns(s.daemonStatus);
}

export function deriveStatusView(s: StatusInputs): StatusView {
  if (!s.daemonReachable) return { key: "error", text: "daemon 未连接", color: colours.error };
  const runs = engineRuns(s.daemonStatus);
  if (runs) {
    const peers = peersOf(s.daemonStatus);
    if (peers.some((p) => p.pathType === "p2p")) return { key: "p2p", text: "P2P 直连", color: colours.p2p };
    if (peers.length > 0) return { key: "relay", text: "中继模式", color: colours.relay };
    return { key: "connecting", text: "已组网，等待手机接入", color: colours.connecting };
  }
  if (s.connectingSince != null) return { key: "connecting", text: "连接中…", color: colours.connecting };
  return { key: "offline", text: "未连接", color: colours.offline };
}

export function statusSubText(ds: DaemonStatus | null | undefined): string {
  const parts: string[] = [];
  const net = ds?.network;
  if (net != null) parts.push(net.name == null ? "" : String(net.name));
  if (engineRuns(ds)) parts.push(`${peersOf(ds).length} 个对端`);
  return parts.join(" · ");
}

export interface UpgradeBannerView {
  shown: boolean;
  current: string;
}

export function upgradeBannerView(daemonReachable: boolean, ds: DaemonStatus | null | undefined): UpgradeBannerView {
  const v = ds?.version;
  const current = v == null ? "?" : String(v);
  return { shown: daemonReachable && ds != null && v !== EXPECTED_DAEMON_VERSION, current };
}
