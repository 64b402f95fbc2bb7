import { describe, expect, it } from "vitest";
import { encodeUriComponentStrict, formatBytes, linkText, ticketSuffix, trafficText } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1075, "1.0 KB"],
    [1076, "1.1 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [1073741823, "1024.0 MB"],
    [1073741824, "1.00 GB"],
    [1078110208, "1.00 GB"], // 1.00406… → 1.00
    [1084227584, "1.01 GB"],
    [5 * 1024 ** 4, "5120.00 GB"],
  ])("%d → %s", (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });

  it("rounds ties upward", () => {
    expect(formatBytes(1280)).toBe("1.3 KB"); // 1.25
    expect(formatBytes(1792)).toBe("1.8 KB"); // 1.75
    expect(formatBytes(1024 ** 2 * 2.25)).toBe("2.3 MB");
    expect(formatBytes(1024 ** 3 * 1.125)).toBe("1.13 GB");
  });
});

describe("ticket suffix", () => {
  it.each([
    ["abcXYZ019-_.!~*'()", "abcXYZ019-_.!~*'()"],
    ["a b+c/d?e=f&g#h%i", "a%20b%2Bc%2Fd%3Fe%3Df%26g%23h%25i"],
    ["[]@:;,$\"<>\\^`{|}", "%5B%5D%40%3A%3B%2C%24%22%3C%3E%5C%5E%60%7B%7C%7D"],
    ["票据", "%E7%A5%A8%E6%8D%AE"],
    ["é😀", "%C3%A9%F0%9F%98%80"],
    ["\u0000\n", "%00%0A"],
    ["x\uD800y", "x%EF%BF%BDy"], // a lone surrogate does not throw
  ])("%j", (raw, encoded) => {
    expect(encodeUriComponentStrict(raw)).toBe(encoded);
  });

  it("matches encodeURIComponent on well-formed text", () => {
    let all = "";
    for (let c = 0; c < 0x250; c++) all += String.fromCharCode(c);
    expect(encodeUriComponentStrict(all)).toBe(encodeURIComponent(all));
  });

  it("is empty without a ticket", () => {
    expect(ticketSuffix(null)).toBe("");
    expect(ticketSuffix(undefined)).toBe("");
    expect(ticketSuffix("t 1")).toBe("/api/auth/auto?ticket=t%201");
  });
});

describe("linkText", () => {
  const p2p = { pathType: "p2p", latMs: 12 };
  const relayed = { pathType: "relay", latMs: 48 };
  it.each([
    ["engine stopped", p2p, null, false, "—"],
    ["no peer", undefined, null, true, "—"],
    ["first peer direct", p2p, { name: "hk-1", latMs: 30 }, true, "Mac → 手机 直连（12 ms）"],
    ["relayed with active relay", relayed, { name: "hk-1", latMs: 30 }, true, "Mac → hk-1（30 ms）→ 手机｜端到端 48 ms"],
    ["relayed without active relay", relayed, null, true, "Mac → 中继 → 手机｜端到端 48 ms"],
    ["unknown path type counts as relayed", { pathType: "tcp", latMs: 7 }, undefined, true, "Mac → 中继 → 手机｜端到端 7 ms"],
    ["latency shown unchanged", { pathType: "p2p", latMs: "n/a" }, null, true, "Mac → 手机 直连（n/a ms）"],
  ] as const)("%s", (_n, peer, relay, runs, want) => {
    expect(linkText(peer, relay, runs)).toBe(want);
  });
});

describe("trafficText", () => {
  it("joins the halves with two spaces", () => {
    expect(trafficText({ rxBytes: 1536, txBytes: 0 })).toBe("↓ 1.5 KB  ↑ 0 B");
    expect(trafficText(null)).toBe("—");
  });
});
