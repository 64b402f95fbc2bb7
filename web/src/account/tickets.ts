// The current pairing ticket: creating it (one creation at a time), watching it every 2 s for the
// phone's redemption, and stopping it.
import { $, hide, setText, show } from "../dom";
import { state } from "../state";
import { showToast } from "../toast";
import { createTicket, readTicket } from "./client";
import { joinedHint, joinedToast } from "./messages";
import { redeemedLabel, type PairingTicket } from "./ticket";

export const POLL_MS = 2000;
export const QUIET_AFTER_JOIN_MS = 15_000;

let poll: ReturnType<typeof setInterval> | null = null;
let reading = false;
let creating = false;
// Bumped whenever the ticket is stopped, so a creation that outlives a stop is dropped.
let generation = 0;

export function stopTicket(): void {
  if (poll !== null) clearInterval(poll);
  poll = null;
  state.currentTicket = null;
  generation++;
}

export function creationInFlight(): boolean {
  return creating;
}

// Creates a ticket and makes it current with its own poll. Resolves false when the ticket was
// stopped while the service was answering (the new ticket is then not used).
export async function issueTicket(): Promise<boolean> {
  const mine = generation;
  creating = true;
  let ticket: PairingTicket;
  try {
    ticket = await createTicket();
  } finally {
    creating = false;
  }
  if (mine !== generation) return false;
  state.currentTicket = ticket;
  state.lastQrPayload = null;
  startPoll(ticket);
  return true;
}

function startPoll(ticket: PairingTicket): void {
  if (poll !== null) clearInterval(poll);
  poll = setInterval(() => void pollTick(ticket), POLL_MS);
}

const isCurrent = (ticket: PairingTicket) => state.currentTicket?.id === ticket.id;

async function pollTick(ticket: PairingTicket): Promise<void> {
  if (!isCurrent(ticket)) return;
  if (Date.now() > ticket.expiresAt) {
    // The code stays on screen until the next refresh draws a new one.
    stopTicket();
    return;
  }
  // One read at a time: a service that hangs gets no pile of requests.
  if (reading) return;
  reading = true;
  let row;
  try {
    row = await readTicket(ticket.id);
  } finally {
    reading = false;
  }
  // A late answer for a ticket that was replaced meanwhile has no effect.
  if (!isCurrent(ticket) || row?.status !== "redeemed") return;

  stopTicket();
  state.lastQrPayload = null;
  state.qrQuietUntil = Date.now() + QUIET_AFTER_JOIN_MS;
  const label = redeemedLabel(row.device_label);
  hide($("qr-box"));
  const hint = $("qr-hint");
  setText(hint, joinedHint(label));
  show(hint);
  showToast(joinedToast(label));
}
