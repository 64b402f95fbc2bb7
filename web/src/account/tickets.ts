// The current pairing ticket: creating it (one creation at a time), watching it every 2 s for the
// phone's redemption while its code can be seen, and stopping it.
import { $, hide, setText, show } from "../dom";
import { state } from "../state";
import { showToast } from "../toast";
import { pageHidden } from "../visibility";
import { createTicket, readTicket } from "./client";
import { joinedHint, joinedToast } from "./messages";
import { TicketQuotaError, redeemedLabel, type PairingTicket } from "./ticket";

export const POLL_MS = 2000;
export const QUIET_AFTER_JOIN_MS = 15_000;
// After the account's hourly cap refused a ticket, the next creation waits this long instead of
// going out with every refresh; the refusal stays on screen meanwhile.
export const QUOTA_RETRY_MS = 60_000;

let poll: ReturnType<typeof setInterval> | null = null;
let reading = false;
let creating = false;
// Bumped whenever the ticket is stopped, so a creation or read that outlives a stop is dropped.
let generation = 0;
let quotaUntil = 0;

function clearPoll(): void {
  if (poll !== null) clearInterval(poll);
  poll = null;
}

export function stopTicket(): void {
  clearPoll();
  state.currentTicket = null;
  generation++;
  // A sign-out or disconnect may bring another account: it is asked afresh.
  quotaUntil = 0;
}

// A creation is on its way, or the cap refused the last one a moment ago.
export function creationHeldBack(): boolean {
  return creating || Date.now() < quotaUntil;
}

// Creates a ticket and makes it current with its own poll. Resolves false when the ticket was
// stopped while the service was answering (the new ticket is then not used).
export async function issueTicket(): Promise<boolean> {
  const mine = generation;
  creating = true;
  let ticket: PairingTicket;
  try {
    ticket = await createTicket();
  } catch (e) {
    if (e instanceof TicketQuotaError && mine === generation) quotaUntil = Date.now() + QUOTA_RETRY_MS;
    throw e;
  } finally {
    creating = false;
  }
  if (mine !== generation) return false;
  state.currentTicket = ticket;
  state.lastQrPayload = null;
  watchTicket(ticket);
  return true;
}

// Polls the ticket while the page can be seen; a hidden page polls nothing (nobody can scan a
// code that is not on screen) and is watched again when it is shown.
export function watchTicket(ticket: PairingTicket): void {
  clearPoll();
  if (!pageHidden()) poll = setInterval(() => void pollTick(ticket), POLL_MS);
}

// The page was hidden: the ticket stays current, unwatched.
export function pauseTicketPoll(): void {
  clearPoll();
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
  announceJoined(row.device_label);
}

// One read of the ticket that was current while the page was hidden, expired or not: a phone may
// have used it meanwhile. Its redemption is announced even when a renewal has replaced it since;
// a stop (sign-out, disconnect) drops the answer.
export async function checkTicketOnReturn(ticket: PairingTicket): Promise<void> {
  const mine = generation;
  const row = await readTicket(ticket.id);
  if (mine !== generation || row?.status !== "redeemed") return;
  announceJoined(row.device_label);
}

function announceJoined(deviceLabel: unknown): void {
  stopTicket();
  state.lastQrPayload = null;
  state.qrQuietUntil = Date.now() + QUIET_AFTER_JOIN_MS;
  const label = redeemedLabel(deviceLabel);
  hide($("qr-box"));
  const hint = $("qr-hint");
  setText(hint, joinedHint(label));
  show(hint);
  showToast(joinedToast(label));
}
