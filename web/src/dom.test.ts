import { afterEach, describe, expect, it } from "vitest";
import { $ } from "./dom";

describe("$", () => {
  const saved = (globalThis as { document?: unknown }).document;
  afterEach(() => {
    (globalThis as { document?: unknown }).document = saved;
  });

  it("fails with the missing id, and finds a present one", () => {
    const el = { isConnected: true, id: "lamp" };
    (globalThis as { document?: unknown }).document = {
      getElementById: (id: string) => (id === "lamp" ? el : null),
    };
    expect(() => $("no-such-thing")).toThrowError(new Error("missing element #no-such-thing"));
    expect($("lamp")).toBe(el);
  });
});
