// The panel's state. It lives in the page and starts afresh on every load.
import type { StartFailure } from "./console-start-view";
import type { ConsoleConfig, ConsoleStatus, DaemonStatus, DoctorReport } from "./types";

export interface PanelState {
  daemonReachable: boolean;
  daemonStatus: DaemonStatus | null;
  consoleStatus: ConsoleStatus | null;
  consoleConfig: ConsoleConfig | null;
  consoleError: string | null;
  doctorReport: DoctorReport | null;
  busy: boolean;
  connectingSince: number | null;
  autoOpenConsole: boolean;
  firstAdminPassword: string | null;
  passwordShown: boolean;
  doctorRequested: boolean;
  signedInEmail: string | null;
  autoBindTried: boolean;
  currentTicket: { id: string; expiresAt: number } | null;
  lastQrPayload: string | null;
  qrQuietUntil: number;
  autoStartTried: boolean;
  autoStarting: boolean;
  consoleFailure: StartFailure | null; // the last console start's failure, until the next start
  consoleRetrying: boolean; // the user's retry of the console start is running
}

export function initialState(): PanelState {
  return {
    daemonReachable: false,
    daemonStatus: null,
    consoleStatus: null,
    consoleConfig: null,
    consoleError: null,
    doctorReport: null,
    busy: false,
    connectingSince: null,
    autoOpenConsole: true,
    firstAdminPassword: null,
    passwordShown: false,
    doctorRequested: false,
    signedInEmail: null,
    autoBindTried: false,
    currentTicket: null,
    lastQrPayload: null,
    qrQuietUntil: 0,
    autoStartTried: false,
    autoStarting: false,
    consoleFailure: null,
    consoleRetrying: false,
  };
}

export const state: PanelState = initialState();

export const EXPECTED_DAEMON_VERSION = "0.9.19";
export const DEFAULT_CONSOLE_PORT = 3001;
export const TOAST_MS = 5000;
export const DAEMON_REFRESH_MS = 5000;
export const CONSOLE_REFRESH_MS = 10000;
export const SERVICES_REFRESH_MS = 4000;
export const CONSOLE_HOLD_MS = 2000;
