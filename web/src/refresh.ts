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

export async function refreshConsole(): Promise<void> {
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
