// Which refreshed console status leads to a restart of an outdated console, and only once a process.
import { describe, expect, it } from "vitest";
import { markConsoleRestarted, outdatedConsoleToRestart } from "./console-restart";
import type { ConsoleStatus } from "./types";

const outdated: ConsoleStatus = { running: true, healthy: true, needsSetup: false, pid: 700, port: 3001, outdated: true };

describe("outdatedConsoleToRestart", () => {
  const cases: { what: string; status: ConsoleStatus | null; busy: boolean; want: number | null }[] = [
    { what: "outdated and running", status: outdated, busy: false, want: 700 },
    { what: "while a connect or start runs", status: outdated, busy: true, want: null },
    { what: "current", status: { ...outdated, outdated: false }, busy: false, want: null },
    { what: "from a manager that does not tell", status: { ...outdated, outdated: undefined }, busy: false, want: null },
    { what: "not running", status: { ...outdated, running: false }, busy: false, want: null },
    { what: "no pid", status: { ...outdated, pid: null }, busy: false, want: null },
    { what: "no status", status: null, busy: false, want: null },
  ];
  it.each(cases)("$what", ({ status, busy, want }) => {
    expect(outdatedConsoleToRestart(status, busy)).toBe(want);
  });

  it("restarts a process once, and the next outdated one again", () => {
    markConsoleRestarted(700);
    expect(outdatedConsoleToRestart(outdated, false)).toBeNull();
    expect(outdatedConsoleToRestart({ ...outdated, pid: 701 }, false)).toBe(701);
  });
});
