// Pairing tickets as the panel keeps them, from the rows the account service answers.
import { MSG } from "./messages";

export interface PairingTicket {
  id: string;
  expiresAt: number; // ms since the epoch
}

// A created row must carry an id and a parsable expiry; anything else is a failed creation.
export function ticketFromRow(row: unknown): PairingTicket {
  const r = (row ?? {}) as { id?: unknown; expires_at?: unknown };
  if (typeof r.id !== "string" || r.id === "") throw new Error(MSG.ticketWithoutId);
  const expiresAt = typeof r.expires_at === "string" ? Date.parse(r.expires_at) : NaN;
  if (!Number.isFinite(expiresAt)) throw new Error(MSG.ticketBadExpiry);
  return { id: r.id, expiresAt };
}

// The account made as many tickets this hour as the service allows: asking again soon is only
// refused again.
export class TicketQuotaError extends Error {}

// Renewed from 3 s before its expiry on.
export const RENEW_BEFORE_MS = 3000;

export function needsNewTicket(ticket: PairingTicket | null, now: number): boolean {
  return ticket === null || now > ticket.expiresAt - RENEW_BEFORE_MS;
}

// The label shown when a phone redeemed the ticket.
export function redeemedLabel(deviceLabel: unknown): string {
  return typeof deviceLabel === "string" && deviceLabel !== "" ? deviceLabel : MSG.defaultDeviceLabel;
}
