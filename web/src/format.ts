// Text formatting shared by the network card and the flows. Pure: no DOM, no bridge.
import type { ActiveRelay, PeerEntry } from "./types";

// Rounds value / 2^shift to `decimals` places, ties upward. Dividing by a power of two is exact in
// binary floating point, so the only rounding is the one written here (toFixed would round the
// binary approximation instead, and differs from ties-upward on some inputs).
function scaledFixed(n: number, shift: number, decimals: number): string {
  const unit = 10 ** decimals;
  const scaled = (n * unit) / 2 ** shift;
  const r = Math.floor(scaled + 0.5);
  const whole = Math.floor(r / unit);
  const frac = String(r - whole * unit).padStart(decimals, "0");
  return `${whole}.${frac}`;
}

export function formatBytes(n: number): string {
  if (!Number.isFinite(n)) return `${String(n)} B`;
  if (n < 0) return `-${formatBytes(-n)}`;
  if (n < 1024) return `${Math.floor(n + 0.5)} B`;
  if (n < 1024 ** 2) return `${scaledFixed(n, 10, 1)} KB`;
  if (n < 1024 ** 3) return `${scaledFixed(n, 20, 1)} MB`;
  return `${scaledFixed(n, 30, 2)} GB`;
}

const UNRESERVED = /[A-Za-z0-9\-_.!~*'()]/;
const utf8 = new TextEncoder();

// Percent-encodes every UTF-8 byte except ASCII letters, digits and - _ . ! ~ * ' ( ).
// Unlike encodeURIComponent it does not throw on a lone surrogate: that becomes U+FFFD, so a
// malformed ticket cannot break the whole redraw.
export function encodeUriComponentStrict(text: string): string {
  let out = "";
  for (const ch of text) {
    if (ch.length === 1 && UNRESERVED.test(ch)) {
      out += ch;
      continue;
    }
    for (const b of utf8.encode(ch)) out += "%" + b.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

export function ticketSuffix(ticket: string | null | undefined): string {
  if (ticket == null) return "";
  return "/api/auth/auto?ticket=" + encodeUriComponentStrict(String(ticket));
}

export function consoleAddress(host: string, port: number, ticket: string | null | undefined): string {
  return `http://${host}:${port}${ticketSuffix(ticket)}`;
}

// A latency is shown as it came; "-" when there is none.
export function latencyText(v: unknown): string {
  return v == null ? "-" : String(v);
}

export function linkText(
  firstPeer: PeerEntry | null | undefined,
  activeRelay: ActiveRelay | null | undefined,
  engineRuns: boolean,
): string {
  if (!engineRuns || firstPeer == null) return "—";
  const peerLat = latencyText(firstPeer.latMs);
  if (firstPeer.pathType === "p2p") return `Mac → 手机 直连（${peerLat} ms）`;
  if (activeRelay != null) {
    const name = activeRelay.name == null ? "" : String(activeRelay.name);
    return `Mac → ${name}（${latencyText(activeRelay.latMs)} ms）→ 手机｜端到端 ${peerLat} ms`;
  }
  return `Mac → 中继 → 手机｜端到端 ${peerLat} ms`;
}

export function trafficText(traffic: { rxBytes?: unknown; txBytes?: unknown } | null | undefined): string {
  if (traffic == null) return "—";
  const rx = Number(traffic.rxBytes ?? 0);
  const tx = Number(traffic.txBytes ?? 0);
  return `↓ ${formatBytes(rx)}  ↑ ${formatBytes(tx)}`;
}

// The text of a command failure: commands reject with their message string, shown unchanged.
export function reasonOf(e: unknown): string {
  return typeof e === "string" ? e : String(e);
}
