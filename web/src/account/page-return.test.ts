// The login code's work across the page being hidden and shown: on a small stand-in for the page
// (elements with class lists and text, the visibility state and its event), fake timers and a
// stand-in account service.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialState, state } from "../state";
import type { TicketState } from "./client";
import type { PairingTicket } from "./ticket";

const service = vi.hoisted(() => ({
  created: [] as string[],
  reads: [] as string[],
  redeemed: new Map<string, string>(),
  lifeMs: 300_000,
  createDelayMs: 0,
  overQuota: false,
  refused: 0,
}));

vi.mock("./client", () => ({
  createTicket: async (): Promise<PairingTicket> => {
    if (service.createDelayMs > 0) await new Promise((ok) => setTimeout(ok, service.createDelayMs));
    if (service.overQuota) {
      service.refused++;
      const { TicketQuotaError } = await import("./ticket");
      throw new TicketQuotaError("over the hourly cap");
    }
    const id = "t" + (service.created.length + 1);
    service.created.push(id);
    return { id, expiresAt: Date.now() + service.lifeMs };
  },
  currentSignIn: async () => ({ email: "a@example.test", accessToken: "token", metadata: {} }),
  readTicket: async (id: string): Promise<TicketState | null> => {
    service.reads.push(id);
    const label = service.redeemed.get(id);
    return label === undefined ? { status: "pending", device_label: null } : { status: "redeemed", device_label: label };
  },
}));
// The app's side of the watch (account_ticket_watch): a read every 2 s until the ticket is used or
// expires, or the watch is stopped or replaced.
const app = vi.hoisted(() => ({ watches: [] as { id: string; stopped: boolean }[], refusals: 0, calls: 0 }));
vi.mock("./redemption", () => ({
  awaitRedemption: async (ticket: PairingTicket) => {
    for (const w of app.watches) if (w.id === ticket.id) w.stopped = true;
    app.calls++;
    if (app.refusals > 0) {
      app.refusals--;
      return { status: "unauthorized" };
    }
    const me = { id: ticket.id, stopped: false };
    app.watches.push(me);
    for (;;) {
      await new Promise((ok) => setTimeout(ok, 2000));
      if (me.stopped) return { status: "stopped" };
      if (Date.now() > ticket.expiresAt) return { status: "expired" };
      service.reads.push(ticket.id);
      const label = service.redeemed.get(ticket.id);
      if (label !== undefined) return { status: "redeemed", deviceLabel: label };
    }
  },
  stopAwaitingRedemption: (ticket: PairingTicket) => {
    for (const w of app.watches) if (w.id === ticket.id) w.stopped = true;
  },
}));
vi.mock("./qr-draw", () => ({ drawQr: () => {}, warmUpQr: () => {} }));
vi.mock("./session", () => ({
  bindAccount: async () => {},
  rejoinIfRunning: async () => {},
  signInRunning: () => false,
  storedSignInRead: () => true,
}));
vi.mock("../refresh", () => ({ refreshDaemon: async () => {} }));

const { bindQrVisibility } = await import("./page-return");
const { renderQrArea } = await import("./qr-area");
const { stopTicket } = await import("./tickets");

interface FakeElement {
  id: string;
  isConnected: boolean;
  textContent: string;
  getContext(): null;
  classList: { add(c: string): void; remove(c: string): void; contains(c: string): boolean; toggle(c: string, on?: boolean): void };
}

function fakeElement(id: string): FakeElement {
  const classes = new Set<string>(["hidden"]);
  return {
    id,
    isConnected: true,
    textContent: "",
    getContext: () => null,
    classList: {
      add: (c) => void classes.add(c),
      remove: (c) => void classes.delete(c),
      contains: (c) => classes.has(c),
      toggle: (c, on) => void ((on ?? !classes.has(c)) ? classes.add(c) : classes.delete(c)),
    },
  };
}

const page = {
  elements: new Map<string, FakeElement>(),
  visibilityState: "visible" as "visible" | "hidden",
  listeners: [] as (() => void)[],
  el(id: string): FakeElement {
    let e = page.elements.get(id);
    if (e === undefined) page.elements.set(id, (e = fakeElement(id)));
    return e;
  },
  shown: (id: string) => !page.el(id).classList.contains("hidden"),
  setHidden(hidden: boolean): void {
    page.visibilityState = hidden ? "hidden" : "visible";
    for (const l of page.listeners) l();
  },
};

(globalThis as { document?: unknown }).document = {
  getElementById: (id: string) => page.el(id),
  get visibilityState() {
    return page.visibilityState;
  },
  addEventListener: (type: string, l: () => void) => {
    if (type === "visibilitychange") page.listeners.push(l);
  },
};
bindQrVisibility();

// The refresh timer that keeps running while the page is hidden.
let refresh: ReturnType<typeof setInterval>;

beforeEach(() => {
  vi.useFakeTimers();
  stopTicket();
  Object.assign(state, initialState(), {
    daemonReachable: true,
    daemonStatus: { easytier: { running: true }, network: { authBound: true, deviceId: "dev-1" } },
    signedInEmail: "a@example.test",
  });
  service.created.length = 0;
  service.reads.length = 0;
  app.watches.length = 0;
  app.refusals = 0;
  app.calls = 0;
  service.redeemed.clear();
  service.createDelayMs = 0;
  service.overQuota = false;
  service.refused = 0;
  // The page's element lookup keeps the elements it found: they are reset, not replaced.
  for (const e of page.elements.values()) {
    e.textContent = "";
    e.classList.add("hidden");
  }
  page.visibilityState = "visible";
  refresh = setInterval(() => void renderQrArea(), 5000);
});

afterEach(() => {
  clearInterval(refresh);
  vi.useRealTimers();
});

const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

describe("while the page is hidden", () => {
  it.each([
    // case, hidden from the start, the service's answer to a creation takes (ms)
    ["a code on screen when hidden", false, 0],
    ["hidden while the code's ticket is being created", false, 1_000],
    ["started hidden, before any code", true, 0],
  ])("%s: no ticket is created, read or renewed, however long", async (_name, startHidden, createMs) => {
    page.visibilityState = startHidden ? "hidden" : "visible";
    service.createDelayMs = createMs;
    const first = renderQrArea();
    if (createMs > 0) page.setHidden(true);
    await wait(createMs);
    await first;
    const reads = service.reads.length;
    expect(service.created).toEqual(startHidden ? [] : ["t1"]);

    if (page.visibilityState === "visible") page.setHidden(true);
    await wait(20 * 60_000); // four ticket lives, 240 refreshes
    expect(service.created).toEqual(startHidden ? [] : ["t1"]);
    expect(service.reads.length).toBe(reads);
  });
});

describe("while shown", () => {
  it("the app watches the ticket; a refused token is retried 2 s later, and the redemption announced", async () => {
    app.refusals = 2;
    await renderQrArea();
    await wait(0);
    expect(app.calls).toBe(1);
    await wait(2_000);
    expect(app.calls).toBe(2);
    await wait(2_000);
    expect(app.calls).toBe(3);
    service.redeemed.set("t1", "Pixel");
    await wait(2_000);
    expect(page.el("toast").textContent).toBe("Pixel 已扫码接入");
    expect(service.reads).toEqual(["t1"]);
    expect(app.calls).toBe(3);
  });

  it("a renewed ticket's watch replaces the old one's", async () => {
    await renderQrArea();
    await wait(300_000); // the first refresh inside its last 3 s renews it
    expect(service.created).toEqual(["t1", "t2"]);
    const reads = service.reads.length;
    await wait(10_000);
    expect(service.reads.slice(reads).every((id) => id === "t2")).toBe(true);
    expect(app.watches.filter((w) => w.id === "t1").every((w) => w.stopped)).toBe(true);
  });
});

describe("shown again", () => {
  it.each([
    // hidden for, tickets created on return, the code shown at the event itself
    [60_000, ["t1"], true],
    [298_000, ["t1", "t2"], false], // inside the last 3 s before expiry
    [600_000, ["t1", "t2"], false],
  ])("after %d ms: the ticket is read at once, renewed when near expiry, and watched again", async (hiddenMs, created, codeKept) => {
    await renderQrArea();
    page.setHidden(true);
    await wait(hiddenMs - 1);
    expect(service.created).toEqual(["t1"]);
    const reads = service.reads.length;

    page.setHidden(false);
    // Decided in the event, before the page is drawn: a dead code never shows.
    expect(page.shown("qr-box")).toBe(codeKept);
    await wait(0);
    expect(service.reads.slice(reads)).toEqual(["t1"]);
    expect(service.created).toEqual(created);
    expect(page.shown("qr-box")).toBe(true);
    const live = created[created.length - 1];
    expect(state.currentTicket?.id).toBe(live);

    await wait(2_000);
    expect(service.reads.slice(reads)).toEqual(["t1", live]);
  });

  it.each([
    ["fresh", 60_000],
    ["expired", 600_000],
  ])("a phone that used the %s ticket meanwhile is announced as the poll would have", async (_name, hiddenMs) => {
    await renderQrArea();
    page.setHidden(true);
    await wait(hiddenMs);
    service.redeemed.set("t1", "Pixel");

    page.setHidden(false);
    await wait(0);
    expect(page.el("qr-hint").textContent).toBe("📱 Pixel 已接入");
    expect(page.shown("qr-hint")).toBe(true);
    expect(page.shown("qr-box")).toBe(false);
    expect(page.el("toast").textContent).toBe("Pixel 已扫码接入");
    expect(state.currentTicket).toBeNull();

    // The joined notice holds for its 15 s; then a fresh code.
    const reads = service.reads.length;
    await wait(10_000);
    expect(service.reads.length).toBe(reads);
    expect(page.shown("qr-box")).toBe(false);
    await wait(10_000);
    expect(page.shown("qr-box")).toBe(true);
    expect(state.currentTicket?.id).toBe(service.created[service.created.length - 1]);
  });

  it("a ticket stopped while hidden (signed out, disconnected) is neither read nor announced", async () => {
    await renderQrArea();
    page.setHidden(true);
    service.redeemed.set("t1", "Pixel");
    stopTicket();
    state.signedInEmail = null;
    await wait(10_000);
    const reads = service.reads.length;

    page.setHidden(false);
    await wait(0);
    expect(service.reads.length).toBe(reads);
    expect(page.el("toast").textContent).toBe("");
    expect(page.shown("qr-gate")).toBe(true);
  });
});

describe("the account's hourly cap", () => {
  it("a refusal stays on screen and is not asked again with every refresh; a minute later it is", async () => {
    service.overQuota = true;
    await renderQrArea();
    expect(service.refused).toBe(1);
    expect(page.el("qr-hint").textContent).toBe("登录票据创建失败：Error: over the hourly cap");

    await wait(55_000); // eleven refreshes
    expect(service.refused).toBe(1);
    expect(page.shown("qr-hint")).toBe(true);

    service.overQuota = false;
    await wait(10_000);
    expect(service.created).toEqual(["t1"]);
    expect(page.shown("qr-box")).toBe(true);
  });

  it("a sign-out ends the wait: the next account is asked at once", async () => {
    service.overQuota = true;
    await renderQrArea();
    service.overQuota = false;
    stopTicket();
    await renderQrArea();
    expect(service.created).toEqual(["t1"]);
  });
});
