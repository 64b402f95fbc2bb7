// The account client: Supabase's sign-in and REST clients, one each for the page's life, its sign-in
// kept in the page's persistent local storage (so it outlasts restarts of the app) and its token
// renewed by itself. The two parts alone, not the whole supabase-js (realtime, storage, functions):
// the page's script is a third smaller, and it is loaded and compiled before the login code shows.
// Everything else in the account area goes through the functions here.
import { GoTrueClient as AuthClient } from "@supabase/auth-js";
import { PostgrestClient } from "@supabase/postgrest-js";
import { ACCOUNT_ENDPOINT, ACCOUNT_PUBLISHABLE_KEY, REQUEST_TIMEOUT_MS, SESSION_STORAGE_KEY, TICKET_TIMEOUT_MS } from "./config";
import { MSG, ticketCreationMessage } from "./messages";
import { TicketQuotaError, ticketFromRow, type PairingTicket } from "./ticket";

export interface SignIn {
  email: string | null;
  accessToken: string | null;
  metadata: Record<string, unknown>;
}

// Any request that has not answered after REQUEST_TIMEOUT_MS is abandoned, so a hung service
// cannot hold the client's own locks (and the panel's refreshes) forever.
const fetchWithTimeout: typeof fetch = (input, init = {}) => {
  const ctrl = new AbortController();
  const outer = init.signal;
  if (outer) {
    if (outer.aborted) ctrl.abort(outer.reason);
    else outer.addEventListener("abort", () => ctrl.abort(outer.reason), { once: true });
  }
  const timer = setTimeout(() => ctrl.abort(new DOMException("timed out", "TimeoutError")), REQUEST_TIMEOUT_MS);
  return fetch(input, { ...init, signal: ctrl.signal }).finally(() => clearTimeout(timer));
};

interface AccountClient {
  auth: AuthClient;
  rest: PostgrestClient;
}

let client: AccountClient | null = null;

// As supabase-js wires them: the sign-in client sends the publishable key, the REST client the
// signed-in user's access token (the key while signed out).
function accountClient(): AccountClient {
  if (client !== null) return client;
  const key = ACCOUNT_PUBLISHABLE_KEY;
  const auth = new AuthClient({
    url: `${ACCOUNT_ENDPOINT}/auth/v1`,
    headers: { Authorization: `Bearer ${key}`, apikey: key },
    storageKey: SESSION_STORAGE_KEY,
    storage: window.localStorage,
    persistSession: true,
    autoRefreshToken: true,
    // The serve-mode address carries its own fragment; it is never a sign-in callback.
    detectSessionInUrl: false,
    fetch: fetchWithTimeout,
  });
  const withToken: typeof fetch = async (input, init = {}) => {
    const { data } = await auth.getSession();
    const headers = new Headers(init.headers);
    if (!headers.has("apikey")) headers.set("apikey", key);
    if (!headers.has("Authorization")) headers.set("Authorization", `Bearer ${data.session?.access_token ?? key}`);
    return fetchWithTimeout(input, { ...init, headers });
  };
  client = { auth, rest: new PostgrestClient(`${ACCOUNT_ENDPOINT}/rest/v1`, { fetch: withToken }) };
  return client;
}

export async function signInWithPassword(email: string, password: string): Promise<void> {
  const { error } = await accountClient().auth.signInWithPassword({ email, password });
  if (error) throw error;
}

// Throws when the service could not be told; the stored sign-in then stays.
export async function signOut(): Promise<void> {
  const { error } = await accountClient().auth.signOut();
  if (error) throw error;
}

// Drops the stored sign-in without the service (the client keeps a few keys beside it).
export function forgetLocalSignIn(): void {
  for (const suffix of ["", "-user", "-code-verifier"]) window.localStorage.removeItem(SESSION_STORAGE_KEY + suffix);
}

// The stored sign-in, or null when signed out.
export async function currentSignIn(): Promise<SignIn | null> {
  const { data, error } = await accountClient().auth.getSession();
  if (error) throw error;
  const s = data.session;
  if (s === null) return null;
  const meta = s.user?.user_metadata;
  return {
    email: typeof s.user?.email === "string" ? s.user.email : null,
    accessToken: typeof s.access_token === "string" && s.access_token !== "" ? s.access_token : null,
    metadata: meta !== null && typeof meta === "object" ? (meta as Record<string, unknown>) : {},
  };
}

export async function updateMetadata(data: Record<string, unknown>): Promise<void> {
  const { error } = await accountClient().auth.updateUser({ data });
  if (error) throw error;
}

// Runs a ticket request with its own deadline; a service that does not answer in time is
// reported as such rather than as the abort it causes.
async function withTicketDeadline<T extends { error: unknown }>(run: (signal: AbortSignal) => PromiseLike<T>): Promise<T> {
  const ctrl = new AbortController();
  const timer = setTimeout(() => ctrl.abort(), TICKET_TIMEOUT_MS);
  try {
    const r = await run(ctrl.signal);
    if (ctrl.signal.aborted) throw new Error(MSG.serviceTimeout);
    return r;
  } finally {
    clearTimeout(timer);
  }
}

// Inserts an empty row: the service chooses the id and expiry and ties it to the account.
export async function createTicket(): Promise<PairingTicket> {
  const { data, error } = await withTicketDeadline((signal) =>
    accountClient().rest.from("pairing_tickets").insert({}).select("id, expires_at").abortSignal(signal).single(),
  );
  if (error) {
    const message = ticketCreationMessage(error);
    throw (error as { code?: unknown }).code === "PT429" ? new TicketQuotaError(message) : new Error(message);
  }
  return ticketFromRow(data);
}

export interface TicketState {
  status: unknown;
  device_label: unknown;
}

// The ticket's status, or null when there is no such row or the read fails.
export async function readTicket(id: string): Promise<TicketState | null> {
  try {
    const { data, error } = await withTicketDeadline((signal) =>
      accountClient().rest.from("pairing_tickets").select("status, device_label").eq("id", id).abortSignal(signal).maybeSingle(),
    );
    if (error || data === null || typeof data !== "object") return null;
    return data as TicketState;
  } catch {
    return null;
  }
}
