// The settings tab's account card, the telemetry switch and the engine version in About.
import { $, setShown, setText } from "../dom";
import { renderAboutVersion } from "../settings/about";
import { state } from "../state";

export function renderAccount(): void {
  const email = state.signedInEmail;
  setShown($("auth-done"), email !== null);
  setShown($("auth-form"), email === null);
  setText($("auth-email"), email ?? "");
  $<HTMLInputElement>("telemetry-toggle").checked = state.consoleConfig?.telemetryOptIn === true;
  renderAboutVersion();
}
