// The QR area across the page being hidden and shown again: while hidden its ticket is neither
// polled nor renewed; on return the code on screen must be live before anyone scans it, and a
// phone that used the ticket meanwhile is announced as the poll would have.
import { $, hide } from "../dom";
import { state } from "../state";
import { onVisibilityChange } from "../visibility";
import { renderQrArea } from "./qr-area";
import { needsNewTicket } from "./ticket";
import { checkTicketOnReturn, pauseTicketPoll, watchTicket } from "./tickets";

// Runs in the visibility event itself, before the shown page is drawn.
export function onPageShown(): void {
  const ticket = state.currentTicket;
  if (ticket !== null) {
    if (needsNewTicket(ticket, Date.now())) {
      // Its code is dead or about to be: the renewal below draws the next one.
      hide($("qr-box"));
      state.lastQrPayload = null;
    } else {
      watchTicket(ticket);
    }
    void checkTicketOnReturn(ticket).catch(() => {});
  }
  void renderQrArea().catch(() => {});
}

export function bindQrVisibility(): void {
  onVisibilityChange((hidden) => (hidden ? pauseTicketPoll() : onPageShown()));
}
