// The About card's engine version, taken from the last diagnostics when it reads as a version.
import { $, setText } from "../dom";
import { state } from "../state";

export function engineVersion(binary: unknown): string | null {
  return typeof binary === "string" && /^\d+\.\d+/.test(binary) ? binary : null;
}

export function renderAboutVersion(): void {
  const v = engineVersion(state.doctorReport?.easytierBinary);
  if (v !== null) setText($("about-version"), v);
}
