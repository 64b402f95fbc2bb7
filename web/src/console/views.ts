// Texts of the console page (services, diagnostics, peers), derived from the daemon's answers.
// Pure: no DOM, no bridge.
import type { DoctorReport, MountedService, PeerEntry, ServiceCandidate } from "../types";

const str = (v: unknown): string => (v == null ? "" : String(v));

// A discovered service is usually named after its address ("localhost:5173"); that reads better
// as the kind of thing it is plus its port.
export function serviceLabel(name: unknown, localPort: unknown): string {
  const n = str(name);
  return n.endsWith(":" + str(localPort)) ? `网页服务 · ${str(localPort)}` : n;
}

export interface MountedRow {
  text: string;
  // Built-in services cannot be unmounted.
  unmountable: boolean;
}

export function mountedRow(s: MountedService): MountedRow {
  if (s.builtin === true) return { text: `${str(s.name)} · ${str(s.url)}（内建）`, unmountable: false };
  const target = s.url != null ? str(s.url) : ":" + str(s.externalPort);
  const pending = s.running === true ? "" : "（待生效）";
  return {
    text: `${serviceLabel(s.name, s.localPort)} · 127.0.0.1:${str(s.localPort)} → ${target}${pending}`,
    unmountable: true,
  };
}

// Only web page services can be mounted; other kinds the daemon finds are not offered.
export function mountableCandidates(list: unknown): ServiceCandidate[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (c): c is ServiceCandidate =>
      c != null && typeof c === "object" && (c.kind == null || c.kind === "" || c.kind === "website"),
  );
}

export function servicesOf(list: unknown): MountedService[] {
  return Array.isArray(list) ? list.filter((s): s is MountedService => s != null && typeof s === "object") : [];
}

export const NO_SERVICES = "尚未挂载服务。";
export const NO_CANDIDATES = "未发现可挂载的 localhost 网页服务。";
export const NOT_CHECKED = "尚未检测。";

export function doctorText(report: DoctorReport | null): string {
  if (report == null) return NOT_CHECKED;
  const lines = [
    `EasyTier 二进制：${str(report.easytierBinary)}`,
    "组网进程：" + (report.easytierRunning === true ? "运行中" : "未运行"),
    "",
    "中继实测延迟：",
  ];
  const relays = Array.isArray(report.relays) ? report.relays : [];
  for (const r of relays) {
    if (r == null || typeof r !== "object") continue;
    const latency = r.latencyMs == null ? "不可达" : `${str(r.latencyMs)} ms`;
    lines.push(`  ${str(r.region)} ${str(r.host)}：${latency}`);
  }
  return lines.join("\n");
}

// IP, host name, path, latency.
export function peerCells(p: PeerEntry): [string, string, string, string] {
  const host = p.hostname == null || p.hostname === "" ? "-" : String(p.hostname);
  const lat = p.latMs == null ? "-" : typeof p.latMs === "number" ? `${p.latMs} ms` : String(p.latMs);
  return [str(p.ipv4), host, str(p.pathType), lat];
}
