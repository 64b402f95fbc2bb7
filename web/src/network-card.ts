// What the network card shows, derived from the panel state. Pure: no DOM, no bridge.
import { consoleAddress, linkText, trafficText } from "./format";
import { DEFAULT_CONSOLE_PORT } from "./state";
import { engineRuns, peersOf } from "./status";
import type { ConsoleConfig, ConsoleStatus, DaemonStatus } from "./types";

export const MASKED_PASSWORD = "••••••••••";

export interface CardInputs {
  daemonStatus: DaemonStatus | null;
  consoleStatus: ConsoleStatus | null;
  consoleConfig: ConsoleConfig | null;
  consoleError: string | null;
  autoStarting: boolean;
  passwordShown: boolean;
}

export interface CardView {
  netName: string;
  netIp: string;
  netUrl: string;
  localUrl: string;
  localUrlEnabled: boolean;
  cloudState: string;
  adminUser: string;
  adminPw: string;
  pwToggle: string;
  pwToggleEnabled: boolean;
  link: string;
  traffic: string;
}

const text = (v: unknown): string | null => (v == null ? null : String(v));

export function consolePort(cfg: ConsoleConfig | null | undefined): number {
  const port = cfg?.cloudcli?.port;
  return port == null ? DEFAULT_CONSOLE_PORT : port;
}

export function consoleTicket(cfg: ConsoleConfig | null | undefined): string | null {
  return text(cfg?.cloudcli?.autoLoginToken);
}

// The config with another ticket for its addresses (one the app minted).
export function withConsoleTicket(cfg: ConsoleConfig | null, ticket: string): ConsoleConfig | null {
  return cfg?.cloudcli == null ? cfg : { ...cfg, cloudcli: { ...cfg.cloudcli, autoLoginToken: ticket } };
}

// The address the local browser opens: localhost, the console port and the auto-login suffix.
export function localConsoleAddress(cfg: ConsoleConfig | null | undefined): string {
  return consoleAddress("localhost", consolePort(cfg), consoleTicket(cfg));
}

// The mesh address as shown: with the ticket only where the console answers and holds that
// address itself; otherwise bare, with the reason when the manager gives one.
function meshAddress(s: CardInputs, virtualIp: string, port: number, ticket: string | null): string {
  const mesh = s.consoleConfig?.meshListener;
  const held = mesh?.held === true && text(mesh.virtualIp) === virtualIp;
  const url = consoleAddress(virtualIp, port, held ? ticket : null);
  const problem = held || text(mesh?.virtualIp) !== virtualIp ? null : text(mesh?.problem);
  return problem == null ? url : `${url}（${problem}）`;
}

function cloudStateText(s: CardInputs): string {
  const cs = s.consoleStatus;
  let t: string;
  if (cs != null) {
    t = cs.healthy === true ? "运行中 ✓" : cs.running === true ? "进程在，未就绪" : "未运行";
    if (cs.needsSetup === true) t += "（待初始化）";
  } else {
    t = s.consoleError ?? "—";
  }
  if (s.autoStarting && cs?.healthy !== true) t = "启动中…";
  return t;
}

export function networkCardView(s: CardInputs): CardView {
  const net = s.daemonStatus?.network ?? null;
  const cfg = s.consoleConfig;
  const access = cfg?.cloudcli ?? null;
  const virtualIp = text(net?.virtualIp) ?? text(cfg?.virtualIp);
  const port = consolePort(cfg);
  // A ticket only for a console that answers: none while it is stopped, installing or starting.
  const ticket = s.consoleStatus?.healthy === true ? consoleTicket(cfg) : null;
  const consoleUp = s.consoleStatus?.healthy === true || s.consoleStatus?.running === true;
  const password = text(access?.adminPassword);
  const runs = engineRuns(s.daemonStatus);
  return {
    netName: text(net?.name) ?? text(cfg?.networkName) ?? "—",
    netIp: virtualIp ?? "—",
    netUrl: virtualIp == null ? "—" : meshAddress(s, virtualIp, port, ticket),
    localUrl: consoleUp ? consoleAddress("localhost", port, ticket) : "—",
    localUrlEnabled: consoleUp,
    cloudState: cloudStateText(s),
    adminUser: text(access?.adminUser) ?? "—",
    adminPw: password == null ? "（未设置——连接后自动生成）" : s.passwordShown ? password : MASKED_PASSWORD,
    pwToggle: s.passwordShown ? "隐藏" : "显示",
    pwToggleEnabled: password != null,
    link: linkText(peersOf(s.daemonStatus)[0], s.daemonStatus?.activeRelay, runs),
    traffic: trafficText(s.daemonStatus?.traffic),
  };
}
