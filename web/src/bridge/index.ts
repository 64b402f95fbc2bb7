// The page's only way to the native side. Inside the app's window it talks to WebKit's message
// handler; in an ordinary browser tab (`tavelune --serve`) it talks HTTP to loopback. Callers see
// one API either way: failures reject with the command's message string, unchanged.
import { captureToken, httpInvoke, httpListen, httpOpenUrl, httpVersion } from "./http";
import { externalUrlForOpener, REFUSED_URL_MESSAGE } from "./url";
import { webkitAvailable, webkitInvoke, webkitListen, webkitOpenUrl, webkitVersion } from "./webkit";

export { isAllowedExternalUrl } from "./url";

export type Unlisten = () => void;

const native = webkitAvailable();
// Take the token out of the address bar as early as possible.
if (!native) captureToken();

export function transport(): "webkit" | "serve" {
  return native ? "webkit" : "serve";
}

export function invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T> {
  const a = args ?? {};
  return (native ? webkitInvoke(name, a) : httpInvoke(name, a)) as Promise<T>;
}

export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  const h = handler as (payload: unknown) => void;
  return native ? webkitListen(event, h) : httpListen(event, h);
}

export function getVersion(): Promise<string> {
  return native ? webkitVersion() : httpVersion();
}

// http:, https:, mailto: and tel: only; anything else rejects with a message.
export async function openUrl(url: string): Promise<void> {
  const target = externalUrlForOpener(url);
  if (target === null) throw REFUSED_URL_MESSAGE;
  if (native) {
    await webkitOpenUrl(target);
  } else {
    httpOpenUrl(target);
  }
}

declare global {
  interface Window {
    __tavelune?: {
      invoke: typeof invoke;
      listen: typeof listen;
      getVersion: typeof getVersion;
      openUrl: typeof openUrl;
      transport: typeof transport;
    };
  }
}

// In a browser tab the same API is reachable from the developer console and end-to-end tests;
// it grants nothing beyond what the page's own scripts already hold.
if (!native && typeof window !== "undefined") {
  window.__tavelune = { invoke, listen, getVersion, openUrl, transport };
}
