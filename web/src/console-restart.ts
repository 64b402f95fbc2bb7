// A console still running code the app no longer ships (started before an upgrade, or before a
// purge and reinstall) is restarted on what ships now by a start, once for that process; a start
// that fails is not retried for it, so a failing restart cannot loop on every refresh.
import type { ConsoleStatus } from "./types";

let restartedPid: number | null = null;

// The console's pid when the refresh just read calls for that restart, else null.
export function outdatedConsoleToRestart(status: ConsoleStatus | null, busy: boolean): number | null {
  if (busy || status?.outdated !== true || status.running !== true) return null;
  const pid = status.pid;
  if (typeof pid !== "number" || pid === restartedPid) return null;
  return pid;
}

export function markConsoleRestarted(pid: number): void {
  restartedPid = pid;
}
