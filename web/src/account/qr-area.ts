// The QR area on the home page: the hint while not connected, the sign-in gate while nobody is
// signed in, else the login QR code of a live ticket (after binding the network to the account
// once per page life).
import { $, hide, setText, show } from "../dom";
import { markOnce } from "../marks";
import { refreshDaemon } from "../refresh";
import { state } from "../state";
import { engineRuns } from "../status";
import { showToast } from "../toast";
import { pageHidden } from "../visibility";
import { showGate } from "./gate";
import { MSG, reasonOf, switchFailed, ticketFailed } from "./messages";
import { loginPayload } from "./payload";
import { drawQr, warmUpQr } from "./qr-draw";
import { bindAccount, rejoinIfRunning, signInRunning, storedSignInRead } from "./session";
import { needsNewTicket } from "./ticket";
import { creationHeldBack, issueTicket, stopTicket } from "./tickets";

let settle: () => void = () => {};
const settled = new Promise<void>((resolve) => (settle = resolve));

// Resolves once the QR area has first shown what it shows while connected: the code, the gate,
// or why there is no code.
export function qrAreaSettled(): Promise<void> {
  return settled;
}

function showIdleHint(): void {
  state.lastQrPayload = null;
  stopTicket();
  hide($("qr-box"));
  hide($("qr-gate"));
  const hint = $("qr-hint");
  setText(hint, MSG.qrHintIdle);
  show(hint);
}

async function bindAutomatically(): Promise<void> {
  state.autoBindTried = true;
  try {
    await bindAccount();
    await rejoinIfRunning();
    showToast(MSG.switchedNetwork);
    await refreshDaemon();
  } catch (e) {
    showToast(switchFailed(reasonOf(e)));
    settle();
  }
}

async function showTicketCode(): Promise<void> {
  hide($("qr-gate"));
  // Nobody can see or scan a code now: no ticket is issued or renewed, nothing is drawn. Showing
  // the page again runs this area at once.
  if (pageHidden()) {
    settle();
    return;
  }
  try {
    if (needsNewTicket(state.currentTicket, Date.now())) {
      // A creation already on its way will be drawn by the refresh after it; a refusal for the
      // hourly cap stays on screen until the wait is over.
      if (creationHeldBack()) return;
      const issued = issueTicket();
      warmUpQr($<HTMLCanvasElement>("qr-canvas"));
      if (!(await issued)) return;
      markOnce("ticket");
    }
    const ticket = state.currentTicket;
    if (ticket === null) return;
    const payload = loginPayload(ticket.id, state.daemonStatus?.network?.deviceId);
    if (payload !== state.lastQrPayload) {
      drawQr($<HTMLCanvasElement>("qr-canvas"), payload);
      state.lastQrPayload = payload;
    }
    show($("qr-box"));
    hide($("qr-hint"));
    markOnce("qr");
  } catch (e) {
    hide($("qr-box"));
    const hint = $("qr-hint");
    setText(hint, ticketFailed(reasonOf(e)));
    show(hint);
  }
  settle();
}

export async function renderQrArea(): Promise<void> {
  const network = state.daemonStatus?.network;
  if (!state.daemonReachable || !engineRuns(state.daemonStatus) || network == null) {
    showIdleHint();
    return;
  }
  if (Date.now() < state.qrQuietUntil) return;
  if (signInRunning() || !storedSignInRead()) return;
  if (state.signedInEmail === null) {
    stopTicket();
    hide($("qr-box"));
    hide($("qr-hint"));
    showGate();
    settle();
    return;
  }
  if (network.authBound !== true && !state.autoBindTried) {
    await bindAutomatically();
    return;
  }
  await showTicketCode();
}
