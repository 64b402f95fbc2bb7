// Transport to the native side inside the app's WebKitGTK window.
//
// Each call posts one JSON text to the "tavelune" script message handler:
//   {"kind":"invoke","cmd":NAME,"args":{...}} | {"kind":"version"} | {"kind":"open_url","url":URL}
// and the handler answers with one JSON text: {"ok":true,"value":V} or {"ok":false,"error":MESSAGE}.
// Answering in-band keeps the failure text byte for byte; WebKit's own rejection path wraps it.
// Native events arrive as calls of window.__tavelune_event(name, payload).

type Reply = { ok: true; value: unknown } | { ok: false; error: string };

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown> | undefined;
}

type EventSink = (name: string, payload: unknown) => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __tavelune_event?: EventSink;
  }
}

function handler(): MessageHandler | undefined {
  if (typeof window === "undefined") return undefined;
  return window.webkit?.messageHandlers?.tavelune;
}

export function webkitAvailable(): boolean {
  return handler() !== undefined;
}

// A rejection from WebKit itself (no handler, page torn down) may come as an Error or any value.
function messageOf(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && "message" in reason) {
    return String((reason as { message: unknown }).message);
  }
  return String(reason);
}

async function call(message: Record<string, unknown>): Promise<unknown> {
  const h = handler();
  if (!h) throw "native bridge unavailable";
  let raw: unknown;
  try {
    raw = await h.postMessage(JSON.stringify(message));
  } catch (reason) {
    throw messageOf(reason);
  }
  let reply: Reply;
  try {
    reply = JSON.parse(String(raw)) as Reply;
  } catch {
    throw "malformed reply from the native side";
  }
  if (reply.ok) return reply.value;
  throw reply.error;
}

export function webkitInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return call({ kind: "invoke", cmd, args: args ?? {} });
}

export async function webkitVersion(): Promise<string> {
  return String(await call({ kind: "version" }));
}

export async function webkitOpenUrl(url: string): Promise<void> {
  await call({ kind: "open_url", url });
}

const listeners = new Map<string, Set<(payload: unknown) => void>>();

function installSink(): void {
  if (typeof window === "undefined" || window.__tavelune_event) return;
  window.__tavelune_event = (name, payload) => {
    for (const h of [...(listeners.get(name) ?? [])]) {
      try {
        h(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
}

export function webkitListen(event: string, handler: (payload: unknown) => void): () => void {
  installSink();
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    listeners.get(event)?.delete(handler);
  };
}
