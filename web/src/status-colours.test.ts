import { describe, expect, it, vi } from "vitest";
import { deriveStatusView } from "./status";

// Colours no code could hold by accident: the lamp must take whatever the shared table says.
vi.mock("../../src/tray/status-colours.json", () => ({
  default: { p2p: "#000001", relay: "#000002", connecting: "#000003", error: "#000004", offline: "#000005" },
}));

describe("lamp colours", () => {
  const running = (pathTypes: string[]) => ({
    easytier: { running: true },
    peers: pathTypes.map((pathType) => ({ pathType })),
  });
  it.each([
    ["error", false, null, null, "#000004"],
    ["p2p", true, running(["p2p"]), null, "#000001"],
    ["relay", true, running(["relay"]), null, "#000002"],
    ["connecting", true, running([]), null, "#000003"],
    ["connecting", true, null, 1, "#000003"],
    ["offline", true, null, null, "#000005"],
  ] as const)("%s comes from the shared table", (key, daemonReachable, daemonStatus, connectingSince, color) => {
    expect(deriveStatusView({ daemonReachable, daemonStatus, connectingSince })).toMatchObject({ key, color });
  });
});
