// The console page's notice of the last console start that failed, with its retry button (the
// flows bind it; the same line is in the home page's CloudCLI row).
import { startView } from "../console-start-view";
import { $, setDisabled, setShown, setText } from "../dom";
import { state } from "../state";

export function renderStartFailure(): void {
  const v = startView(state);
  setShown($("console-failure"), v.failure !== null);
  setText($("console-failure-text"), v.failure ?? "");
  setDisabled($<HTMLButtonElement>("console-failure-retry"), !v.retryEnabled);
}
