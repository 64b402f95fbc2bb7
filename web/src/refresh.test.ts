// What a hidden page's console refresh asks: the system alone while the console it last found
// healthy still runs, the manager's status otherwise.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { initialState, state } from "./state";
import type { ConsoleStatus } from "./types";

const bridge = vi.hoisted(() => ({
  calls: [] as { name: string; args: unknown }[],
  alive: true as boolean | Error,
  status: { running: true, healthy: true, needsSetup: false, pid: 4242, port: 3001 } as ConsoleStatus,
}));

vi.mock("./bridge", () => ({
  invoke: async (name: string, args: unknown) => {
    bridge.calls.push({ name, args });
    if (name === "cloudcli_alive") {
      if (bridge.alive instanceof Error) throw bridge.alive;
      return bridge.alive;
    }
    if (name === "cloudcli_status") return bridge.status;
    throw new Error("unexpected " + name);
  },
}));

const { consoleStateBehind, refreshConsoleUnseen, setAfterConsoleRefresh } = await import("./refresh");

const healthy: ConsoleStatus = { running: true, healthy: true, needsSetup: false, pid: 4242, port: 3001 };

describe("refreshConsoleUnseen", () => {
  let afterRefresh = 0;
  beforeEach(() => {
    Object.assign(state, initialState());
    bridge.calls = [];
    bridge.alive = true;
    afterRefresh = 0;
    setAfterConsoleRefresh(async () => {
      afterRefresh++;
    });
  });

  const cases: { what: string; last: ConsoleStatus | null; alive: boolean | Error; asks: string[] }[] = [
    { what: "still up: nothing else is read", last: healthy, alive: true, asks: ["cloudcli_alive"] },
    { what: "gone", last: healthy, alive: false, asks: ["cloudcli_alive", "cloudcli_status"] },
    { what: "the check failed", last: healthy, alive: new Error("x"), asks: ["cloudcli_alive", "cloudcli_status"] },
    { what: "last seen unhealthy", last: { ...healthy, healthy: false }, alive: true, asks: ["cloudcli_status"] },
    { what: "last seen needing set-up", last: { ...healthy, needsSetup: true }, alive: true, asks: ["cloudcli_status"] },
    { what: "no pid in the last status", last: { ...healthy, pid: null }, alive: true, asks: ["cloudcli_status"] },
    { what: "no status yet", last: null, alive: true, asks: ["cloudcli_status"] },
  ];
  it.each(cases)("$what", async ({ last, alive, asks }) => {
    state.consoleStatus = last;
    bridge.alive = alive;
    await refreshConsoleUnseen();
    expect(bridge.calls.map((c) => c.name)).toEqual(asks);
    expect(consoleStateBehind()).toBe(true);
    // Only a status read leads on to the auto-start.
    expect(afterRefresh).toBe(asks.includes("cloudcli_status") ? 1 : 0);
  });

  it("asks about the process and port of the last status, and keeps a new status", async () => {
    state.consoleStatus = healthy;
    bridge.alive = false;
    bridge.status = { running: false, healthy: false, needsSetup: false, pid: null, port: 3001 };
    await refreshConsoleUnseen();
    expect(bridge.calls[0]).toEqual({ name: "cloudcli_alive", args: { pid: 4242, port: 3001 } });
    expect(state.consoleStatus).toEqual(bridge.status);
  });
});
