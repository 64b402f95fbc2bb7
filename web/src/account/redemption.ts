// The phone's use of a ticket, waited for by the app: one call that answers when the ticket is
// redeemed, expires or its token is refused, instead of a read from the page every 2 s (each woke
// WebKit's web and network processes; an open window cost several times what a hidden one did).
import { invoke } from "../bridge";
import type { PairingTicket } from "./ticket";

export type RedemptionAnswer =
  | { status: "redeemed"; deviceLabel: unknown }
  | { status: "expired" | "unauthorized" | "stopped" };

export function awaitRedemption(ticket: PairingTicket, accessToken: string): Promise<RedemptionAnswer> {
  return invoke<RedemptionAnswer>("account_ticket_watch", {
    ticketId: ticket.id,
    accessToken,
    expiresAt: ticket.expiresAt,
  });
}

export function stopAwaitingRedemption(ticket: PairingTicket): void {
  void invoke("account_ticket_watch_stop", { ticketId: ticket.id }).catch(() => {});
}
