// Signing in and out, binding the daemon's network to the account, and the telemetry choice
// kept in step with the account (the account's value wins).
import { invoke } from "../bridge";
import { $ } from "../dom";
import { refreshConsole, refreshDaemon } from "../refresh";
import { state } from "../state";
import { engineRuns } from "../status";
import { currentSignIn, forgetLocalSignIn, signInWithPassword, signOut } from "./client";
import { MSG } from "./messages";
import { stopTicket } from "./tickets";

// Hands the account's access token to the daemon, which then joins the account's network.
export async function bindAccount(): Promise<void> {
  let token: string | null = null;
  try {
    token = (await currentSignIn())?.accessToken ?? null;
  } catch {
    token = null;
  }
  if (token === null) throw new Error(MSG.noAccessToken);
  await invoke("daemon_bind_auth", { accessToken: token });
}

// Leaves and rejoins, so the daemon comes back on the account's network. Not part of the
// connect flow: it neither takes nor respects `busy`.
export async function rejoinIfRunning(): Promise<void> {
  if (!engineRuns(state.daemonStatus)) return;
  try {
    await invoke("daemon_disconnect", {});
  } catch {
    // The connect below says whether rejoining worked.
  }
  await invoke("daemon_connect", {});
}

let signingIn = 0;
let signInKnown = false;

// Until the stored sign-in has been read at start, "signed out" cannot be told from "not read
// yet": the QR area waits for it rather than flash the sign-in gate at a signed-in user.
export function storedSignInRead(): boolean {
  return signInKnown;
}

// While a sign-in runs it does the binding itself; the QR area leaves it alone meanwhile
// (a refresh in between still sees the old, unbound network).
export function signInRunning(): boolean {
  return signingIn > 0;
}

export async function signInFlow(email: string, password: string): Promise<void> {
  signingIn++;
  try {
    await signIn(email, password);
  } finally {
    signingIn--;
  }
}

async function signIn(email: string, password: string): Promise<void> {
  try {
    await signInWithPassword(email, password);
  } catch {
    throw new Error(MSG.badCredentials);
  }
  try {
    state.signedInEmail = (await currentSignIn())?.email ?? null;
  } catch {
    state.signedInEmail = null;
  }
  signInKnown = true;
  await bindAccount();
  await rejoinIfRunning();
  stopTicket();
  state.lastQrPayload = null;
  await Promise.all([refreshDaemon(), refreshConsole()]);
  await syncTelemetryFromAccount();
}

export async function signOutFlow(): Promise<void> {
  try {
    await signOut();
  } catch {
    // Signed out here even when the service cannot be told.
    forgetLocalSignIn();
  }
  state.signedInEmail = null;
  signInKnown = true;
  stopTicket();
  state.lastQrPayload = null;
  $<HTMLInputElement>("home-password").value = "";
}

// At start: who is signed in (nobody when the read fails).
export async function readSignedInEmail(): Promise<boolean> {
  try {
    const s = await currentSignIn();
    state.signedInEmail = s?.email ?? null;
  } catch {
    state.signedInEmail = null;
  }
  signInKnown = true;
  return state.signedInEmail !== null;
}

export async function syncTelemetryFromAccount(): Promise<void> {
  let value: unknown;
  try {
    value = (await currentSignIn())?.metadata.telemetry_opt_in;
  } catch {
    return;
  }
  if (typeof value !== "boolean") return;
  if (state.consoleConfig === null) await refreshConsole();
  const config = state.consoleConfig;
  if (config !== null && config.telemetryOptIn !== value) {
    try {
      await invoke("set_telemetry", { enabled: value });
      await refreshConsole();
    } catch {
      // A failed sync changes nothing and says nothing.
    }
  } else {
    $<HTMLInputElement>("telemetry-toggle").checked = value;
  }
}
