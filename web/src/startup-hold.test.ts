import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { holdForCode } from "./startup-hold";

const later = <T>(ms: number, value?: T, fail = false): Promise<T> =>
  new Promise((ok, no) => setTimeout(() => (fail ? no(new Error("down")) : ok(value as T)), ms));
const never = (): Promise<never> => new Promise(() => {});

describe("holdForCode", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // status: when the first daemon status arrives (null: never); code: whether the login code
  // matters then; settle: when the QR area settles after that (null: never). released: when the
  // console refresh may go, measured from the start.
  const cases: Array<[string, number | null, boolean, number | null, number]> = [
    ["a daemon answering after 4 s holds it 2 s, not 4 s and more", 4000, true, 100, 2000],
    ["a daemon that never answers holds it 2 s", null, true, null, 2000],
    ["no network: released with the first status", 300, false, null, 300],
    ["the code settles quickly: released then", 300, true, 400, 700],
    ["the code never settles: 2 s from the start, daemon wait included", 1500, true, null, 2000],
  ];
  it.each(cases)("%s", async (_name, status, code, settle, released) => {
    const firstStatus = status === null ? never() : later(status);
    const settled = () => (settle === null ? never() : later(settle));
    let at = -1;
    void holdForCode(firstStatus, () => code, settled, 2000).then(() => {
      at = Date.now() - start;
    });
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(released - 1);
    expect(at).toBe(-1);
    await vi.advanceTimersByTimeAsync(1);
    expect(at).toBe(released);
  });

  it("a failed first status releases at once and never asks for the code", async () => {
    const settled = vi.fn(() => never());
    let done = false;
    void holdForCode(later(200, undefined, true), () => true, settled, 2000).then(() => {
      done = true;
    });
    await vi.advanceTimersByTimeAsync(200);
    expect(done).toBe(true);
    expect(settled).not.toHaveBeenCalled();
  });
});
