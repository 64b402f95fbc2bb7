// The sign-in gate that stands in the QR code's place while nobody is signed in.
import { $, show } from "../dom";
import { paintMosaic } from "./mosaic";

let mosaicDrawn = false;

function drawMosaicOnce(): void {
  if (mosaicDrawn) return;
  const ctx = $<HTMLCanvasElement>("qr-mosaic").getContext("2d");
  if (ctx === null) return;
  paintMosaic(ctx);
  mosaicDrawn = true;
}

// Shows the gate; each time it newly appears its attention animation plays once more.
export function showGate(): void {
  drawMosaicOnce();
  const gate = $("qr-gate");
  const wasHidden = gate.classList.contains("hidden");
  show(gate);
  if (wasHidden) {
    gate.classList.remove("pulse");
    void gate.offsetWidth; // a layout pass, so re-adding the class restarts the animation
    gate.classList.add("pulse");
  }
}
