// Whether a shown page's 10 s console refresh needs the manager. Each Node.js run costs a few
// hundred ms of a core; the system answers the same questions for next to nothing
// (`cloudcli_watch`: the console's files, process and listeners, and whether the shown ticket is
// still unspent). The manager runs only when one of those moved, while the console is between
// states, after a failure, or every 15 minutes; the shown ticket is replaced by the app.
import { consolePort, consoleTicket } from "./network-card";
import type { ConsoleConfig, ConsoleStatus, DaemonStatus } from "./types";

// Everything is read again this often: a console that hangs while it holds its port, and what the
// system cannot see (`claude` newly on the PATH), show within this time.
export const FULL_READ_MS = 15 * 60 * 1000;
// The shown ticket is replaced this often, by the app (`cloudcli_ticket`, no Node.js): a ticket
// lives 5 minutes (console-tickets.js), so an address copied from the page is good for at least 2
// more.
export const TICKET_RENEW_MS = 3 * 60 * 1000;

export interface ConsoleWatch {
  alive?: boolean;
  pidFile?: string | null;
  stateFile?: string | null;
  claudeSettings?: string | null;
  listeners?: string[] | null;
  ticket?: boolean | null;
}

export interface WatchInputs {
  consoleStatus: ConsoleStatus | null;
  consoleConfig: ConsoleConfig | null;
  consoleError: string | null;
  daemonStatus: DaemonStatus | null;
}

// What the last full read saw: the system's side (taken just before it) and the daemon's network.
export interface LastRead {
  mark: string;
  network: string;
  readAt: number;
  ticketAt: number; // when the shown ticket was minted
}

export type ConsoleRead = "none" | "ticket" | "config" | "all";

export function watchArgs(s: WatchInputs): { port: number; ticket: string } {
  return { port: consolePort(s.consoleConfig), ticket: shownTicket(s) ?? "" };
}

// The parts of a watch that say whether the manager would answer differently (the ticket aside).
export function watchMark(w: ConsoleWatch, port: number): string {
  const files = [w.pidFile ?? null, w.stateFile ?? null, w.claudeSettings ?? null];
  return JSON.stringify([port, w.alive ?? null, ...files, w.listeners ?? null]);
}

// Whether the files the manager reads are as they were: a watch of another port can still vouch for
// a read in between when they are.
export function sameFiles(a: ConsoleWatch | null, b: ConsoleWatch | null): boolean {
  if (a == null || b == null) return false;
  return a.pidFile === b.pidFile && a.stateFile === b.stateFile && a.claudeSettings === b.claudeSettings;
}

export function networkKey(s: WatchInputs): string {
  const net = s.daemonStatus?.network;
  return JSON.stringify([net?.name ?? null, net?.virtualIp ?? null]);
}

function shownTicket(s: WatchInputs): string | null {
  return s.consoleStatus?.healthy === true ? consoleTicket(s.consoleConfig) : null;
}

export function consoleReadNeeded(
  s: WatchInputs,
  watch: ConsoleWatch | null,
  last: LastRead | null,
  now: number,
): ConsoleRead {
  if (watch == null || last == null || s.consoleError != null || s.consoleStatus == null) return "all";
  // The system could not list the listeners: it cannot vouch for anything.
  if (watch.listeners == null) return "all";
  // Starting (or stuck starting): the status moves by itself, so it is read as before.
  if (s.consoleStatus.running === true && s.consoleStatus.healthy !== true) return "all";
  if (watchMark(watch, watchArgs(s).port) !== last.mark || networkKey(s) !== last.network) return "all";
  if (now - last.readAt >= FULL_READ_MS) return "all";
  // A healthy console with an administrator whose last config minted no ticket (it answered while
  // a start held the lock) would otherwise show a bare address until the next full read.
  if (s.consoleStatus.healthy === true && s.consoleStatus.needsSetup !== true && shownTicket(s) == null) return "config";
  if (shownTicket(s) == null) return "none";
  return watch.ticket !== true || now - last.ticketAt >= TICKET_RENEW_MS ? "ticket" : "none";
}
