// The two refresh requests: read the daemon's or the console's state, then redraw. The areas call
// them; the page's start-up hands in the redraw and the step that follows a console refresh.
import { invoke } from "./bridge";
import {
  type ConsoleWatch,
  consoleReadNeeded,
  type LastRead,
  networkKey,
  sameFiles,
  watchArgs,
  watchMark,
} from "./console-watch";
import { $, setBusyState } from "./dom";
import { reasonOf } from "./format";
import { markOnce } from "./marks";
import { withConsoleTicket } from "./network-card";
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
  // Until the first answer the status line is a placeholder: assistive technology waits for it.
  setBusyState($("status-text"), false);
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

// What the system said just before the last full read that succeeded (none after a failure).
let lastRead: LastRead | null = null;

interface Watched {
  watch: ConsoleWatch | null;
  port: number;
}

async function watchConsole(): Promise<Watched> {
  const args = watchArgs(state);
  try {
    return { watch: await invoke<ConsoleWatch>("cloudcli_watch", args), port: args.port };
  } catch {
    return { watch: null, port: args.port };
  }
}

// The first read learns the console's port, so what was watched before it was another port: that
// port is watched now, and vouches for the read only if the manager's files did not change meanwhile
// (else the next tick reads again).
async function watchAfterRead(before: Watched): Promise<Watched> {
  if (before.port === watchArgs(state).port) return before;
  const after = await watchConsole();
  return sameFiles(before.watch, after.watch) ? after : { watch: null, port: after.port };
}

// Full reads on their way: a shown page's tick starts none while one is, so a read slower than the
// tick (a busy machine) does not pile up manager runs.
let reading = 0;

async function readConsole(before: Watched): Promise<void> {
  consoleBehind = false;
  const network = networkKey(state);
  reading++;
  try {
    const status = await invoke<ConsoleStatus>("cloudcli_status", {});
    const config = await invoke<ConsoleConfig>("cloudcli_config", {});
    state.consoleStatus = status;
    state.consoleConfig = config;
    state.consoleError = null;
    const seen = await watchAfterRead(before);
    const now = Date.now();
    lastRead = seen.watch == null ? null : { mark: watchMark(seen.watch, seen.port), network, readAt: now, ticketAt: now };
  } catch (e) {
    state.consoleStatus = null;
    state.consoleError = reasonOf(e);
    lastRead = null;
  } finally {
    reading--;
  }
  markOnce("console");
  redraw();
  void afterConsoleRefresh().catch(() => {});
}

export async function refreshConsole(): Promise<void> {
  await readConsole(await watchConsole());
}

// The shown page's 10 s refresh: the manager runs only when the system says something may have
// changed, or for a new ticket (console-watch.ts); otherwise only the auto-start step follows.
export async function refreshConsoleShown(): Promise<void> {
  if (reading > 0) return;
  const before = await watchConsole();
  let need = consoleReadNeeded(state, before.watch, lastRead, Date.now());
  if (need === "all") return readConsole(before);
  if (need === "ticket") {
    try {
      state.consoleConfig = withConsoleTicket(state.consoleConfig, await invoke<string>("cloudcli_ticket", {}));
    } catch {
      need = "config"; // the manager mints one as it answers
    }
  }
  if (need === "config") {
    try {
      state.consoleConfig = await invoke<ConsoleConfig>("cloudcli_config", {});
    } catch {
      return readConsole(before);
    }
  }
  if (need !== "none") {
    if (lastRead) lastRead.ticketAt = Date.now();
    redraw();
  }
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
