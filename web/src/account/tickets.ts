// The current pairing ticket: creating it (one creation at a time), watching it for the phone's
// redemption while its code can be seen (the app reads it every 2 s; redemption.ts), and stopping
// it.
import { $, hide, setText, show } from "../dom";
import { state } from "../state";
import { showToast } from "../toast";
import { pageHidden } from "../visibility";
import { createTicket, currentSignIn, readTicket } from "./client";
import { joinedHint, joinedToast } from "./messages";
import { awaitRedemption, stopAwaitingRedemption, type RedemptionAnswer } from "./redemption";
import { TicketQuotaError, redeemedLabel, type PairingTicket } from "./ticket";

// After a watch that could not run (no answer from the app, a refused token), the next try.
export const RETRY_MS = 2000;
export const QUIET_AFTER_JOIN_MS = 15_000;
// After the account's hourly cap refused a ticket, the next creation waits this long instead of
// going out with every refresh; the refusal stays on screen meanwhile.
export const QUOTA_RETRY_MS = 60_000;

// The ticket the app watches for this page, and the turn of that watch: bumped whenever it ends
// here, so an answer that outlives it is dropped.
let watched: PairingTicket | null = null;
let watchTurn = 0;
let creating = false;
// Bumped whenever the ticket is stopped, so a creation or read that outlives a stop is dropped.
let generation = 0;
let quotaUntil = 0;

function clearPoll(): void {
  watchTurn++;
  if (watched !== null) stopAwaitingRedemption(watched);
  watched = null;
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

// Watches the ticket while the page can be seen; a hidden page watches nothing (nobody can scan a
// code that is not on screen) and is watched again when it is shown.
export function watchTicket(ticket: PairingTicket): void {
  clearPoll();
  if (!pageHidden()) void watchUntilAnswered(ticket, watchTurn);
}

// The page was hidden: the ticket stays current, unwatched.
export function pauseTicketPoll(): void {
  clearPoll();
}

const isCurrent = (ticket: PairingTicket) => state.currentTicket?.id === ticket.id;

async function watchUntilAnswered(ticket: PairingTicket, turn: number): Promise<void> {
  watched = ticket;
  const ours = () => turn === watchTurn && isCurrent(ticket);
  while (ours()) {
    let answer: RedemptionAnswer | null = null;
    try {
      // Asked for each watch: the client renews a token near its end by itself.
      const token = (await currentSignIn())?.accessToken;
      if (token && ours()) answer = await awaitRedemption(ticket, token);
    } catch {
      answer = null;
    }
    if (!ours()) return;
    if (answer?.status === "redeemed") {
      watched = null;
      announceJoined(answer.deviceLabel);
      return;
    }
    if (answer?.status === "expired") {
      // The code stays on screen until the next refresh draws a new one.
      watched = null;
      stopTicket();
      return;
    }
    if (answer?.status === "stopped") return;
    // No answer, or the token was refused: any other answer changes nothing; try again shortly.
    await new Promise((done) => setTimeout(done, RETRY_MS));
  }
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
