// The sign-in gate's placeholder: a fixed pseudo-random 21 x 21 pattern with three finder
// squares, drawn the same on every start; the stylesheet blurs and fades it.
const CELLS = 21;
const PIXELS = 240;
const DARK = "#1a1a1a";
const DENSITY = 0.42;

// s' = low 31 bits of ToInt32(s * 1103515245 + 12345), computed in doubles as written (the
// product is rounded before the sum, so it differs from exact integer arithmetic).
export function mosaicGenerator(seed = 20260808): { next(): number; state(): number } {
  let s = seed;
  return {
    next() {
      s = ((s * 1103515245 + 12345) | 0) & 2147483647;
      return s / 2147483647;
    },
    state: () => s,
  };
}

// Which cells are dark, row by row (before the finder patterns).
export function mosaicCells(): boolean[][] {
  const g = mosaicGenerator();
  const rows: boolean[][] = [];
  for (let r = 0; r < CELLS; r++) {
    const row: boolean[] = [];
    for (let c = 0; c < CELLS; c++) row.push(g.next() < DENSITY);
    rows.push(row);
  }
  return rows;
}

type Ctx = Pick<CanvasRenderingContext2D, "fillStyle" | "fillRect">;

export function paintMosaic(ctx: Ctx): void {
  const cell = PIXELS / CELLS;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, PIXELS, PIXELS);
  ctx.fillStyle = DARK;
  mosaicCells().forEach((row, r) =>
    row.forEach((dark, c) => {
      if (dark) ctx.fillRect(c * cell, r * cell, cell, cell);
    }),
  );
  for (const [r, c] of [
    [0, 0],
    [0, 14],
    [14, 0],
  ]) {
    ctx.fillStyle = DARK;
    ctx.fillRect(c * cell, r * cell, 7 * cell, 7 * cell);
    ctx.fillStyle = "#ffffff";
    ctx.fillRect((c + 1) * cell, (r + 1) * cell, 5 * cell, 5 * cell);
    ctx.fillStyle = DARK;
    ctx.fillRect((c + 2) * cell, (r + 2) * cell, 3 * cell, 3 * cell);
  }
}
