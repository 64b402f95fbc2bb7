// The console page (peers, services, diagnostics), the tab bar and the daemon banners.
import { $ } from "../dom";
import { bindBannerHandlers } from "./banners";
import { runDiagnostics } from "./doctor";
import { refreshServices } from "./services";
import { bindTabHandlers } from "./tabs";

export { renderPeers } from "./peers";
export { refreshServices } from "./services";
export { syncServicesPoll } from "./services-poll";
export { renderStartFailure } from "./start-failure";

export function bindConsoleTabHandlers(): void {
  bindTabHandlers();
  bindBannerHandlers();
  $("btn-svc-refresh").addEventListener("click", () => void refreshServices().catch(() => {}));
  $("btn-doctor").addEventListener("click", () => void runDiagnostics());
}
