// The diagnostics card: runs the daemon's checks and shows the report.
import { invoke } from "../bridge";
import { $, setDisabled, setText } from "../dom";
import { reasonOf } from "../format";
import { renderAboutVersion } from "../settings/about";
import { state } from "../state";
import { showToast } from "../toast";
import type { DoctorReport } from "../types";
import { doctorText } from "./views";

export async function runDiagnostics(): Promise<void> {
  const btn = $<HTMLButtonElement>("btn-doctor");
  setDisabled(btn, true);
  setText(btn, "检测中…");
  try {
    state.doctorReport = await invoke<DoctorReport>("daemon_doctor", {});
  } catch (e) {
    // The previous report stays on screen.
    showToast(reasonOf(e));
  }
  setDisabled(btn, false);
  setText(btn, "重新检测");
  setText($("doctor-body"), doctorText(state.doctorReport));
  // The About card shows the engine version the report names.
  renderAboutVersion();
}

// The first visit to the console page runs the checks by itself, once, and only once the daemon
// answers; later runs are the user's.
export function diagnoseOnFirstVisit(): void {
  if (state.doctorRequested || !state.daemonReachable) return;
  state.doctorRequested = true;
  void runDiagnostics();
}
