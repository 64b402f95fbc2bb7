// The login QR code: level M, the smallest version that holds the payload, the shortest mode
// segmentation (the encoder's own optimiser), automatic mask, a quiet zone of one module, black
// on white, exactly 240 px square with modules of 240 / (size + 2) px, not rounded.
import QRCode from "qrcode";

export const QR_PIXELS = 240;
const QUIET = 1;

export interface QrSymbol {
  size: number; // modules per side, without the quiet zone
  dark(row: number, col: number): boolean;
}

// Throws with the encoder's message when the payload cannot be encoded.
export function encodeQr(payload: string): QrSymbol {
  const qr = QRCode.create(payload, { errorCorrectionLevel: "M" });
  const m = qr.modules;
  return { size: m.size, dark: (r, c) => Boolean(m.get(r, c)) };
}

type Ctx = Pick<CanvasRenderingContext2D, "fillStyle" | "fillRect" | "beginPath" | "rect" | "fill">;

// All dark modules go into one path filled once, so neighbouring modules at fractional
// positions meet without anti-aliased seams between them.
export function paintQr(ctx: Ctx, symbol: QrSymbol): void {
  const module = QR_PIXELS / (symbol.size + 2 * QUIET);
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, QR_PIXELS, QR_PIXELS);
  ctx.beginPath();
  for (let r = 0; r < symbol.size; r++) {
    for (let c = 0; c < symbol.size; c++) {
      if (symbol.dark(r, c)) ctx.rect((c + QUIET) * module, (r + QUIET) * module, module, module);
    }
  }
  ctx.fillStyle = "#000000";
  ctx.fill();
}

export function drawQr(canvas: HTMLCanvasElement, payload: string): void {
  const symbol = encodeQr(payload);
  if (canvas.width !== QR_PIXELS) canvas.width = QR_PIXELS;
  if (canvas.height !== QR_PIXELS) canvas.height = QR_PIXELS;
  const ctx = canvas.getContext("2d");
  if (ctx === null) throw new Error("canvas 2d context unavailable");
  paintQr(ctx, symbol);
}

let warmed = false;

// The encoder's and the canvas's first run are slow (code loaded and compiled, the context made);
// done once on a payload of the real one's shape while the first ticket is on its way, they leave
// the code to be drawn at once when the ticket comes.
export function warmUpQr(canvas: HTMLCanvasElement): void {
  if (warmed) return;
  warmed = true;
  try {
    drawQr(canvas, "tvl2|" + "W".repeat(24) + "|warm-up-device-id");
  } catch {
    // Only a head start; the real draw reports its own failure.
  }
}
