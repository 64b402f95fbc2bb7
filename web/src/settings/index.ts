// The settings tab, and the steps it lends to the home page's redraw, start-up and connect flow.
import { bindConsentButton } from "./consent";
import { bindDesktopToggles, loadDesktopSettings } from "./desktop";
import { bindPrivacyCard } from "./privacy";
import { bindTelemetryToggle } from "./telemetry";
import { bindWarmupButton } from "./warmup";

export { askProviderConsent } from "./consent";
export { loadDesktopSettings } from "./desktop";
export { aboutAppText, renderAboutVersion } from "./about";
export { renderProviders } from "./providers";
export { renderTelemetrySwitch } from "./telemetry";
export { warmUpFolders } from "./warmup";

export function bindSettingsHandlers(): void {
  bindTelemetryToggle();
  bindConsentButton();
  bindPrivacyCard();
  bindWarmupButton();
  bindDesktopToggles();
}

// The settings file may have changed outside the panel since the last load.
export async function onSettingsTabEntered(): Promise<void> {
  await loadDesktopSettings();
}
