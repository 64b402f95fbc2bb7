// What the panel shows about the last console start that failed: one line (the manager's message
// names the step and what to do) in the CloudCLI row and on the console page, with a retry, until
// the next start begins. Pure: no DOM, no bridge.
import type { ConsoleStatus } from "./types";

// A cloudcli_start that failed: its failure text as it came, and whether the panel's own
// auto-start made it.
export interface StartFailure {
  reason: string;
  auto: boolean;
}

export interface StartInputs {
  consoleFailure: StartFailure | null;
  consoleRetrying: boolean;
  consoleStatus: ConsoleStatus | null;
  busy: boolean;
}

export interface StartView {
  row: string | null; // replaces the CloudCLI row's text; null: the row shows the console's state
  failure: string | null; // the line on the console page; null: nothing to show
  retryEnabled: boolean;
}

export const RETRYING_ROW_TEXT = "启动中…";

// The manager's messages say "CloudCLI" and the step themselves; anything else (no Node.js, the
// manager cut short, the bridge) is said to be the console's start.
export function failureLine(f: StartFailure): string {
  const reason = f.reason.trim() || "未知错误";
  if (reason.includes("CloudCLI")) return reason;
  return (f.auto ? "CloudCLI 自动启动失败：" : "CloudCLI 启动失败：") + reason;
}

// A console that runs and is set up has left the failure behind, however it got there.
export function consoleUp(cs: ConsoleStatus | null): boolean {
  return cs?.healthy === true && cs.needsSetup !== true;
}

export function startView(s: StartInputs): StartView {
  if (s.consoleRetrying && !consoleUp(s.consoleStatus)) {
    return { row: RETRYING_ROW_TEXT, failure: null, retryEnabled: false };
  }
  if (s.consoleFailure === null || consoleUp(s.consoleStatus)) return { row: null, failure: null, retryEnabled: false };
  const line = failureLine(s.consoleFailure);
  return { row: line, failure: line, retryEnabled: !s.busy };
}
