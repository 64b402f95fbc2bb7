// The two refresh requests: read the daemon's or the console's state, then redraw. The areas call
// them; the page's start-up hands in the redraw and the step that follows a console refresh.
import { invoke } from "./bridge";
import { reasonOf } from "./format";
import { markOnce } from "./marks";
import { state } from "./state";
import type { ConsoleConfig, ConsoleStatus, DaemonStatus } from "./types";

let redraw: () => void = () => {};
let afterConsoleRefresh: () => Promise<void> = async () => {};

export function setRedraw(draw: () => void): void {
  redraw = draw;
}

// The connect flow's console auto-start runs after every console refresh.
export function setAfterConsoleRefresh(step: () => Promise<void>): void {
  afterConsoleRefresh = step;
}

export async function refreshDaemon(): Promise<void> {
  try {
    state.daemonStatus = await invoke<DaemonStatus>("daemon_status", {});
    state.daemonReachable = true;
  } catch {
    state.daemonStatus = null;
    state.daemonReachable = false;
  }
  markOnce("daemon");
  redraw();
}

// Set while the console's state is older than its last timer tick: the ticks of a hidden page read
// less (see flows.ts), and the page reads everything again once it is seen.
let consoleBehind = false;

export function consoleStateBehind(): boolean {
  return consoleBehind;
}

export function skipConsoleRefresh(): void {
  consoleBehind = true;
}

export async function refreshConsole(): Promise<void> {
  consoleBehind = false;
  try {
    const status = await invoke<ConsoleStatus>("cloudcli_status", {});
    const config = await invoke<ConsoleConfig>("cloudcli_config", {});
    state.consoleStatus = status;
    state.consoleConfig = config;
    state.consoleError = null;
  } catch (e) {
    state.consoleStatus = null;
    state.consoleError = reasonOf(e);
  }
  markOnce("console");
  redraw();
  void afterConsoleRefresh().catch(() => {});
}

// The status alone, for a page nobody sees: it is all the console auto-start decides on, and the
// address part (with the sign-in tickets it hands out) waits until someone can use it.
async function refreshConsoleStatus(): Promise<void> {
  consoleBehind = true;
  try {
    state.consoleStatus = await invoke<ConsoleStatus>("cloudcli_status", {});
    state.consoleError = null;
  } catch (e) {
    state.consoleStatus = null;
    state.consoleError = reasonOf(e);
  }
  redraw();
  void afterConsoleRefresh().catch(() => {});
}

// Whether the console last found healthy and set up still runs, asked of the system: no manager
// run, so a hidden page can watch for it going away every tick. False when unknown.
async function healthyConsoleStillUp(): Promise<boolean> {
  const cs = state.consoleStatus;
  if (cs?.healthy !== true || cs.needsSetup === true) return false;
  if (typeof cs.pid !== "number" || typeof cs.port !== "number") return false;
  try {
    return (await invoke<boolean>("cloudcli_alive", { pid: cs.pid, port: cs.port })) === true;
  } catch {
    return false;
  }
}

// A hidden page's console refresh while the auto-start may still act: a console that still runs
// needs nothing read; otherwise the status decides.
export async function refreshConsoleUnseen(): Promise<void> {
  if (await healthyConsoleStillUp()) consoleBehind = true;
  else await refreshConsoleStatus();
}
