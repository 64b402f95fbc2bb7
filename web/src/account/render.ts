// The settings tab's account card, the telemetry switch and the engine version in About.
import { $, setShown, setText } from "../dom";
import { state } from "../state";

const ENGINE_VERSION = /^\d+\.\d+/;

export function renderAccount(): void {
  const email = state.signedInEmail;
  setShown($("auth-done"), email !== null);
  setShown($("auth-form"), email === null);
  setText($("auth-email"), email ?? "");
  $<HTMLInputElement>("telemetry-toggle").checked = state.consoleConfig?.telemetryOptIn === true;
  const binary = state.doctorReport?.easytierBinary;
  if (typeof binary === "string" && ENGINE_VERSION.test(binary)) setText($("about-version"), binary);
}
