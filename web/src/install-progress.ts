// The console's installation as it happens. While cloudcli_start runs, the native side passes on
// the manager's progress as the event "console-progress"; it is shown under the connect button,
// in the CloudCLI row and (through the status redraw) in the tray's status line. Progress that
// arrives while this page has no start running (another tab's) is not shown.
import { invoke, listen } from "./bridge";
import { $, setShown, setText } from "./dom";
import { installView, type InstallSeen, type InstallView } from "./install-view";
import { state } from "./state";
import type { ConsoleProgress, ConsoleStartResult } from "./types";

const TICK_MS = 1000;

let seen: InstallSeen | null = null;
let startsRunning = 0;
let ticker: ReturnType<typeof setInterval> | null = null;
let redrawRest: () => void = () => {};

export function currentInstallView(): InstallView {
  return installView(seen, Date.now());
}

function renderInstallProgress(): void {
  const v = currentInstallView();
  setShown($("install-progress"), v.installing);
  setText($("install-step"), v.line);
  const bar = $<HTMLProgressElement>("install-bar");
  // Without a value the bar moves to and fro: the step runs, its share is not known.
  if (v.percent === null) bar.removeAttribute("value");
  else if (bar.value !== v.percent || !bar.hasAttribute("value")) bar.value = v.percent;
  if (state.busy && seen !== null) setText($("btn-connect"), v.button);
}

function redraw(): void {
  renderInstallProgress();
  redrawRest();
}

function setTicking(on: boolean): void {
  if (on && ticker === null) ticker = setInterval(renderInstallProgress, TICK_MS);
  if (!on && ticker !== null) {
    clearInterval(ticker);
    ticker = null;
  }
}

export function onConsoleProgress(payload: unknown): void {
  if (startsRunning === 0 || payload === null || typeof payload !== "object") return;
  seen = { progress: payload as ConsoleProgress, receivedAt: Date.now() };
  setTicking(currentInstallView().installing);
  redraw();
}

// cloudcli_start, with its progress shown until it answers. The answer is passed on unchanged.
export async function startConsole(): Promise<ConsoleStartResult> {
  startsRunning += 1;
  try {
    return await invoke<ConsoleStartResult>("cloudcli_start", {});
  } finally {
    startsRunning -= 1;
    if (startsRunning === 0 && seen !== null) {
      seen = null;
      setTicking(false);
      redraw();
    }
  }
}

// redrawRest redraws what else shows the install: the status area (the tray's line) and the
// network card (the CloudCLI row).
export function bindInstallProgress(redrawOthers: () => void): void {
  redrawRest = redrawOthers;
  listen("console-progress", onConsoleProgress).catch(() => {});
}
