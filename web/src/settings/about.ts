// The About card: the app line, and the engine version taken from the last diagnostics when it
// reads as a version. The console line is filled in at build time (vite.config.ts).
import { $, setText } from "../dom";
import { state } from "../state";

declare const __APP_PLATFORM__: string;

export function aboutAppText(version: string, platform: string = __APP_PLATFORM__): string {
  return `Tavelune ${platform} ${version}`;
}

export function engineVersion(binary: unknown): string | null {
  return typeof binary === "string" && /^\d+\.\d+/.test(binary) ? binary : null;
}

export function renderAboutVersion(): void {
  const v = engineVersion(state.doctorReport?.easytierBinary);
  if (v !== null) setText($("about-version"), v);
}
