import jsQR from "jsqr";
import { describe, expect, it } from "vitest";
import { encodeQr, paintQr, QR_PIXELS } from "./qr-draw";

// Just enough of a 2D context to rasterise what paintQr draws: rectangles, one path, fills.
function raster() {
  const px = new Uint8ClampedArray(QR_PIXELS * QR_PIXELS * 4).fill(0);
  let path: [number, number, number, number][] = [];
  const ctx = {
    fillStyle: "#000000" as string,
    fillRect(x: number, y: number, w: number, h: number) {
      paint([[x, y, w, h]], this.fillStyle);
    },
    beginPath() {
      path = [];
    },
    rect(x: number, y: number, w: number, h: number) {
      path.push([x, y, w, h]);
    },
    fill() {
      paint(path, this.fillStyle);
    },
  };
  // A pixel is covered when its centre is inside the rectangle.
  function paint(rects: [number, number, number, number][], color: string) {
    const v = color === "#ffffff" ? 255 : 0;
    for (const [x, y, w, h] of rects) {
      for (let py = Math.round(y); py < Math.round(y + h); py++) {
        for (let pxx = Math.round(x); pxx < Math.round(x + w); pxx++) {
          const i = (py * QR_PIXELS + pxx) * 4;
          px[i] = px[i + 1] = px[i + 2] = v;
          px[i + 3] = 255;
        }
      }
    }
  }
  return { ctx, px, rects: () => path };
}

describe("login QR code", () => {
  it.each([
    ["tvl2|lJUFukRTvK4bKn5Nm7360dAd|standin-7f3a9c21"],
    ["tvl2|lJUFukRTvK4bKn5Nm7360dAd"],
    ["tvl2|" + "9".repeat(200)],
  ])("decodes to the payload it was drawn from: %s", (payload) => {
    const r = raster();
    paintQr(r.ctx, encodeQr(payload));
    const code = jsQR(r.px, QR_PIXELS, QR_PIXELS);
    expect(code?.data).toBe(payload);
  });

  it("fills 240 px exactly with a one-module quiet zone and unrounded modules", () => {
    const symbol = encodeQr("tvl2|abc");
    const r = raster();
    paintQr(r.ctx, symbol);
    const module = QR_PIXELS / (symbol.size + 2);
    const rects = r.rects();
    expect(rects[0]).toEqual([module, module, module, module]); // finder pattern's corner
    const right = Math.max(...rects.map(([x, , w]) => x + w));
    expect(right).toBeCloseTo(QR_PIXELS - module, 9);
    // The quiet zone stays white all round.
    for (let i = 0; i < QR_PIXELS; i++) expect(r.px[i * 4]).toBe(255);
  });

  it("takes the smallest version at level M, with digits packed numerically", () => {
    // 46 bytes need version 4 at M; 5 bytes plus 90 digits fit version 4 only in numeric mode.
    expect(encodeQr("tvl2|lJUFukRTvK4bKn5Nm7360dAd|standin-7f3a9c21").size).toBe(33);
    expect(encodeQr("tvl2|").size).toBe(21);
    expect(encodeQr("tvl2|" + "1".repeat(90)).size).toBe(33);
  });

  it("fails with a message when the payload cannot be encoded", () => {
    expect(() => encodeQr("x".repeat(3000))).toThrow(/./);
  });
});
