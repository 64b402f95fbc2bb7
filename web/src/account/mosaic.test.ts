import { describe, expect, it } from "vitest";
import { mosaicCells, mosaicGenerator, paintMosaic } from "./mosaic";

describe("sign-in gate mosaic", () => {
  it("runs the generator in doubles: the first states are fixed", () => {
    const g = mosaicGenerator();
    const states = [0, 1, 2].map(() => (g.next(), g.state()));
    expect(states).toEqual([1114706016, 1197566208, 1215816960]);
  });

  it("is the same pattern on every start, about 42 % dark", () => {
    const a = mosaicCells();
    expect(mosaicCells()).toEqual(a);
    const dark = a.flat().filter(Boolean).length;
    expect(a).toHaveLength(21);
    expect(dark / 441).toBeGreaterThan(0.3);
    expect(dark / 441).toBeLessThan(0.55);
  });

  it("draws three finder squares over the cells", () => {
    const calls: [string, number, number, number][] = [];
    const ctx = {
      fillStyle: "",
      fillRect(x: number, y: number, w: number) {
        calls.push([this.fillStyle, x, y, w]);
      },
    };
    paintMosaic(ctx);
    const cell = 240 / 21;
    const finders = calls.filter(([, , , w]) => Math.abs(w - 7 * cell) < 1e-9).map(([c, x, y]) => [c, x / cell, y / cell]);
    expect(finders).toEqual([
      ["#1a1a1a", 0, 0],
      ["#1a1a1a", 14, 0],
      ["#1a1a1a", 0, 14],
    ]);
    expect(calls[0]).toEqual(["#ffffff", 0, 0, 240]);
  });
});
