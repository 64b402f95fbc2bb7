// Transport for serve mode: the panel in an ordinary browser tab, talking to `tavelune --serve`
// over loopback HTTP.
//
//   POST /ipc/<command>   body: the JSON argument object   -> {"ok":true,"value":V} | {"ok":false,"error":M}
//   GET  /version                                          -> {"ok":true,"value":"0.9.19"}
//   GET  /events?token=…  Server-Sent Events, one event per native emit, data = JSON payload
//
// Every call carries `Authorization: Bearer <token>`. The token arrives once in the address
// fragment (#token=…); it is kept in sessionStorage for the tab's life and removed from the
// visible address so it does not end up in bookmarks or screenshots.

const TOKEN_KEY = "tavelune.serve-token";

let cachedToken: string | null = null;

// Moves a fragment token into sessionStorage and strips it from the address bar.
export function captureToken(): string | null {
  if (typeof window === "undefined") return null;
  const hash = window.location.hash.startsWith("#") ? window.location.hash.slice(1) : "";
  const params = new URLSearchParams(hash);
  const fromHash = params.get("token");
  if (fromHash) {
    cachedToken = fromHash;
    try {
      window.sessionStorage.setItem(TOKEN_KEY, fromHash);
    } catch {
      // Storage refused (private mode quotas): the in-memory copy still serves this page.
    }
    params.delete("token");
    const rest = params.toString();
    const clean = window.location.pathname + window.location.search + (rest ? `#${rest}` : "");
    try {
      window.history.replaceState(window.history.state, "", clean);
    } catch {
      // Never fatal: the calls work either way.
    }
    return cachedToken;
  }
  if (cachedToken) return cachedToken;
  try {
    cachedToken = window.sessionStorage.getItem(TOKEN_KEY);
  } catch {
    cachedToken = null;
  }
  return cachedToken;
}

const NO_TOKEN =
  "no access token: open the address that `tavelune --serve` printed (it ends in #token=…)";

function token(): string {
  const t = cachedToken ?? captureToken();
  if (!t) throw NO_TOKEN;
  return t;
}

function httpFailure(what: string, status: number, text: string): string {
  const detail = text.trim().slice(0, 200);
  return `${what} failed: HTTP ${status}${detail ? ` (${detail})` : ""}`;
}

// One request to the server, answered with the {"ok":…} envelope. Rejects with a string.
async function envelope(what: string, path: string, init: RequestInit): Promise<unknown> {
  const headers = new Headers(init.headers);
  headers.set("Authorization", `Bearer ${token()}`);
  let res: Response;
  try {
    res = await fetch(path, { ...init, headers, cache: "no-store", credentials: "omit" });
  } catch (e) {
    throw `${what} failed: the Tavelune server is not reachable (${e instanceof Error ? e.message : String(e)})`;
  }
  const text = await res.text().catch(() => "");
  if (res.status !== 200) {
    // The server's own refusals are plain text; a call it could not take may carry an error.
    let error: unknown;
    try {
      error = (JSON.parse(text) as { error?: unknown }).error;
    } catch {
      error = undefined;
    }
    throw typeof error === "string" ? error : httpFailure(what, res.status, text);
  }
  let body: { ok?: unknown; value?: unknown; error?: unknown };
  try {
    body = JSON.parse(text);
  } catch {
    throw `${what} failed: malformed answer from the Tavelune server`;
  }
  if (body && body.ok === true) return body.value ?? null;
  if (body && body.ok === false && typeof body.error === "string") throw body.error;
  throw `${what} failed: malformed answer from the Tavelune server`;
}

export function httpInvoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  return envelope(`call ${cmd}`, `/ipc/${encodeURIComponent(cmd)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(args ?? {}),
  });
}

export async function httpVersion(): Promise<string> {
  return String(await envelope("version", "/version", { method: "GET" }));
}

// One EventSource per page, shared by every listener; it reconnects by itself.
let source: EventSource | null = null;
let opened: Promise<void> | null = null;

function events(): { source: EventSource; opened: Promise<void> } {
  if (!source) {
    const es = new EventSource(`/events?token=${encodeURIComponent(token())}`);
    source = es;
    opened = new Promise<void>((resolve) => {
      // Resolve on the first outcome either way: a failed stream keeps retrying on its own.
      es.addEventListener("open", () => resolve(), { once: true });
      es.addEventListener("error", () => resolve(), { once: true });
    });
  }
  return { source, opened: opened! };
}

// Resolves once the stream is open, so an event emitted after that reaches the handler.
export async function httpListen(
  event: string,
  handler: (payload: unknown) => void,
): Promise<() => void> {
  const { source: es, opened: ready } = events();
  const fn = (e: Event) => {
    const data = (e as MessageEvent).data;
    let payload: unknown = data;
    try {
      payload = JSON.parse(String(data));
    } catch {
      // Not JSON: hand the raw text on.
    }
    handler(payload);
  };
  es.addEventListener(event, fn);
  await ready;
  return () => es.removeEventListener(event, fn);
}

export function httpOpenUrl(url: string): void {
  // noopener: the console's page gets no handle on the panel.
  window.open(url, "_blank", "noopener");
}
