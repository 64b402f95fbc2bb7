import { describe, expect, it } from "vitest";
import { loginPayload } from "./payload";
import { needsNewTicket, redeemedLabel, ticketFromRow } from "./ticket";

describe("ticketFromRow", () => {
  it("takes the id and the expiry in ms", () => {
    expect(ticketFromRow({ id: "abc", expires_at: "2026-03-01T10:00:00.5Z", status: "pending" })).toEqual({
      id: "abc",
      expiresAt: Date.UTC(2026, 2, 1, 10, 0, 0, 500),
    });
  });

  it.each([
    [null, "票据缺少 id"],
    [{ expires_at: "2026-03-01T10:00:00Z" }, "票据缺少 id"],
    [{ id: "", expires_at: "2026-03-01T10:00:00Z" }, "票据缺少 id"],
    [{ id: 42, expires_at: "2026-03-01T10:00:00Z" }, "票据缺少 id"],
    [{ id: "abc" }, "票据有效期无法解析"],
    [{ id: "abc", expires_at: "soon" }, "票据有效期无法解析"],
    [{ id: "abc", expires_at: 1767261600000 }, "票据有效期无法解析"],
  ])("refuses %j", (row, message) => {
    expect(() => ticketFromRow(row)).toThrow(message);
  });
});

describe("needsNewTicket", () => {
  const t = { id: "a", expiresAt: 100_000 };
  it.each([
    [null, 0, true],
    [t, 96_999, false],
    [t, 97_000, false],
    [t, 97_001, true],
    [t, 200_000, true],
  ])("ticket %j at %d → %s", (ticket, now, want) => {
    expect(needsNewTicket(ticket, now)).toBe(want);
  });
});

describe("payload and label", () => {
  it.each([
    ["abc", "dev-1", "tvl2|abc|dev-1"],
    ["abc", "", "tvl2|abc"],
    ["abc", null, "tvl2|abc"],
    ["abc", 7, "tvl2|abc"],
  ])("ticket %s, device %j → %s", (id, device, want) => {
    expect(loginPayload(id, device)).toBe(want);
  });

  it.each([
    ["iPhone <b>", "iPhone <b>"],
    ["", "手机"],
    [null, "手机"],
    [undefined, "手机"],
  ])("label %j → %s", (label, want) => {
    expect(redeemedLabel(label)).toBe(want);
  });
});
