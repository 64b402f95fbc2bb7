// The account area: sign-in, the daemon's binding to the account, the login QR code and the
// sign-in gate. The panel reaches it through these few entry points.
import { markOnce } from "../marks";
import { bindFormHandlers } from "./forms";
import { bindQrVisibility } from "./page-return";
import { renderQrArea } from "./qr-area";
import { renderTelemetrySwitch } from "../settings/telemetry";
import { renderAccountCard } from "./render";
import { readSignedInEmail, syncTelemetryFromAccount } from "./session";

export { qrAreaSettled, renderQrArea } from "./qr-area";
export { renderAccountCard } from "./render";
export { saveTelemetryOptIn } from "./telemetry-sync";

// The sign-in forms, and the QR area's pause and return as the page is hidden and shown.
export function bindAccountHandlers(): void {
  bindFormHandlers();
  bindQrVisibility();
}

// Start-up: who is signed in; the telemetry sync runs beside the rest of the start-up.
export async function readAccount(): Promise<void> {
  if (await readSignedInEmail()) void syncTelemetryFromAccount().catch(() => {});
  markOnce("account");
  renderAccountCard();
  renderTelemetrySwitch();
  // The QR area held back until now; the code must not wait for the next refresh to be drawn.
  void renderQrArea().catch(() => {});
}
