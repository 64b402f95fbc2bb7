// What the console refreshes ask: a hidden page the system alone while the console it last found
// healthy still runs, the manager's status otherwise; a shown page the manager only when the
// system says something moved or the shown ticket must be replaced.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FULL_READ_MS, TICKET_RENEW_MS, type ConsoleWatch } from "./console-watch";
import { initialState, state } from "./state";
import type { ConsoleConfig, ConsoleStatus } from "./types";

const bridge = vi.hoisted(() => ({
  calls: [] as { name: string; args: unknown }[],
  alive: true as boolean | Error,
  status: { running: true, healthy: true, needsSetup: false, pid: 4242, port: 3001 } as ConsoleStatus,
  watch: null as ConsoleWatch | null | Error,
  minted: 0,
  mintFails: false,
  port: 3001,
  onStatus: null as (() => void) | null,
}));

vi.mock("./bridge", () => ({
  invoke: async (name: string, args: unknown) => {
    bridge.calls.push({ name, args });
    if (name === "cloudcli_alive") {
      if (bridge.alive instanceof Error) throw bridge.alive;
      return bridge.alive;
    }
    if (name === "cloudcli_status") {
      bridge.onStatus?.();
      return bridge.status;
    }
    if (name === "cloudcli_watch") {
      if (bridge.watch instanceof Error) throw bridge.watch;
      return bridge.watch;
    }
    if (name === "cloudcli_ticket") {
      if (bridge.mintFails) throw "无法打开 ~/.tavelune/console-tickets";
      bridge.minted++;
      return `ticket-number-${bridge.minted}-abcdef`;
    }
    if (name === "cloudcli_config") {
      bridge.minted++;
      return { cloudcli: { port: bridge.port, autoLoginToken: `ticket-number-${bridge.minted}-abcdef` } } satisfies ConsoleConfig;
    }
    throw new Error("unexpected " + name);
  },
}));

const { consoleStateBehind, refreshConsole, refreshConsoleShown, refreshConsoleUnseen, setAfterConsoleRefresh } =
  await import("./refresh");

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

describe("refreshConsoleShown", () => {
  const steady: ConsoleWatch = {
    alive: true,
    pidFile: "11:40:5.1",
    stateFile: "12:900:5.2",
    claudeSettings: null,
    listeners: ["127.0.0.1 1000", "::1 1000"],
    ticket: true,
  };
  let afterRefresh = 0;
  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    Object.assign(state, initialState());
    bridge.status = { ...healthy };
    bridge.watch = steady;
    afterRefresh = 0;
    setAfterConsoleRefresh(async () => {
      afterRefresh++;
    });
    await refreshConsole();
    bridge.calls = [];
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const names = () => bridge.calls.map((c) => c.name);
  const full = ["cloudcli_watch", "cloudcli_status", "cloudcli_config"];
  const cases: { what: string; change: () => void; asks: string[] }[] = [
    { what: "nothing changed: no manager run", change: () => {}, asks: ["cloudcli_watch"] },
    {
      what: "a stopped console, nothing changed: no manager run",
      change: () => (state.consoleStatus = { running: false, healthy: false, needsSetup: false, pid: null, port: 3001 }),
      asks: ["cloudcli_watch"],
    },
    { what: "Claude's settings changed", change: () => (bridge.watch = { ...steady, claudeSettings: "15:10:9.9" }), asks: full },
    { what: "the console stopped", change: () => (bridge.watch = { ...steady, alive: false, listeners: [] }), asks: full },
    { what: "a console started (new pid record)", change: () => (bridge.watch = { ...steady, pidFile: "13:40:9.9" }), asks: full },
    { what: "the state file changed", change: () => (bridge.watch = { ...steady, stateFile: "14:950:9.9" }), asks: full },
    {
      what: "the console took the mesh address",
      change: () => (bridge.watch = { ...steady, listeners: [...steady.listeners!, "10.144.0.1 1000"] }),
      asks: full,
    },
    { what: "the system could not tell", change: () => (bridge.watch = new Error("x")), asks: full },
    { what: "the listeners could not be read", change: () => (bridge.watch = { ...steady, listeners: null }), asks: full },
    {
      what: "the daemon reports another network",
      change: () => (state.daemonStatus = { network: { name: "other", virtualIp: "10.9.0.1" } }),
      asks: full,
    },
    {
      what: "the last status was a console still starting",
      change: () => (state.consoleStatus = { ...healthy, healthy: false }),
      asks: full,
    },
    { what: "the shown ticket was spent: the app mints one", change: () => (bridge.watch = { ...steady, ticket: false }), asks: ["cloudcli_watch", "cloudcli_ticket"] },
    {
      what: "the shown ticket was spent and the app cannot mint: the manager does",
      change: () => {
        bridge.watch = { ...steady, ticket: false };
        bridge.mintFails = true;
      },
      asks: ["cloudcli_watch", "cloudcli_ticket", "cloudcli_config"],
    },
    { what: "the shown ticket is 3 minutes old", change: () => vi.setSystemTime(Date.now() + TICKET_RENEW_MS), asks: ["cloudcli_watch", "cloudcli_ticket"] },
    {
      what: "the last config of a healthy console carried no ticket",
      change: () => (state.consoleConfig = { cloudcli: { port: 3001 } }),
      asks: ["cloudcli_watch", "cloudcli_config"],
    },
    {
      what: "a console needing set-up, no ticket: no manager run",
      change: () => {
        state.consoleStatus = { ...healthy, needsSetup: true };
        state.consoleConfig = { cloudcli: { port: 3001 } };
      },
      asks: ["cloudcli_watch"],
    },
    { what: "the last read is 15 minutes old", change: () => vi.setSystemTime(Date.now() + FULL_READ_MS), asks: full },
  ];
  it.each(cases)("$what", async ({ change, asks }) => {
    change();
    try {
      await refreshConsoleShown();
    } finally {
      bridge.mintFails = false;
    }
    expect(names()).toEqual(asks);
    // The auto-start step follows every tick, read or not.
    expect(afterRefresh).toBe(2);
  });

  it("asks about the shown ticket and port, and shows a renewed ticket once", async () => {
    const shown = state.consoleConfig?.cloudcli?.autoLoginToken;
    expect(bridge.calls).toEqual([]);
    await refreshConsoleShown();
    expect(bridge.calls[0]).toEqual({ name: "cloudcli_watch", args: { port: 3001, ticket: shown } });
    bridge.watch = { ...steady, ticket: false };
    await refreshConsoleShown();
    expect(state.consoleConfig?.cloudcli?.autoLoginToken).not.toBe(shown);
    bridge.watch = steady;
    bridge.calls = [];
    await refreshConsoleShown();
    expect(names()).toEqual(["cloudcli_watch"]);
    // Renewed every 3 minutes from the last mint, not at every tick after the first 3 minutes.
    vi.setSystemTime(Date.now() + TICKET_RENEW_MS);
    await refreshConsoleShown();
    await refreshConsoleShown();
    expect(names()).toEqual(["cloudcli_watch", "cloudcli_watch", "cloudcli_ticket", "cloudcli_watch"]);
  });

  it("a first read that finds another port watches that port, and the next tick reads nothing", async () => {
    Object.assign(state, initialState());
    bridge.port = 4100;
    try {
      await refreshConsole();
      await refreshConsoleShown();
    } finally {
      bridge.port = 3001;
    }
    const watched = bridge.calls.filter((c) => c.name === "cloudcli_watch").map((c) => (c.args as { port: number }).port);
    expect(watched).toEqual([3001, 4100, 4100]);
    expect(names()).toEqual([...full, "cloudcli_watch", "cloudcli_watch"]);
  });

  it("a first read during which the manager's files changed is read again at the next tick", async () => {
    Object.assign(state, initialState());
    bridge.port = 4100;
    bridge.onStatus = () => (bridge.watch = { ...steady, stateFile: "16:990:9.9" });
    try {
      await refreshConsole();
      bridge.onStatus = null;
      bridge.calls = [];
      await refreshConsoleShown();
    } finally {
      bridge.port = 3001;
      bridge.onStatus = null;
    }
    expect(names()).toEqual(full);
  });

  it("reads everything on every tick after a failed read, until one succeeds", async () => {
    state.consoleError = "boom";
    await refreshConsoleShown();
    await refreshConsoleShown();
    expect(names()).toEqual([...full, "cloudcli_watch"]);
  });
});
