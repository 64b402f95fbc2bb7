import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A minimal browser tab: location, history, sessionStorage; fetch is stubbed per test.
function fakeTab(href: string) {
  const url = new URL(href);
  const store = new Map<string, string>();
  const tab = {
    location: {
      get hash() { return url.hash; },
      get pathname() { return url.pathname; },
      get search() { return url.search; },
      get href() { return url.href; },
    },
    history: {
      state: null,
      replaceState: (_s: unknown, _t: string, to: string) => {
        const next = new URL(to, url);
        url.hash = next.hash;
        url.pathname = next.pathname;
        url.search = next.search;
      },
    },
    sessionStorage: {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    },
  };
  vi.stubGlobal("window", tab);
  return { url, store };
}

async function load() {
  vi.resetModules();
  return import("./http");
}

beforeEach(() => vi.unstubAllGlobals());
afterEach(() => vi.unstubAllGlobals());

describe("serve transport", () => {
  it("moves the fragment token to sessionStorage and out of the address", async () => {
    const { url, store } = fakeTab("http://127.0.0.1:1421/?x=1#token=abc123&keep=1");
    const http = await load();
    expect(http.captureToken()).toBe("abc123");
    expect(url.href).toBe("http://127.0.0.1:1421/?x=1#keep=1");
    expect(store.get("tavelune.serve-token")).toBe("abc123");
    // A reload: no fragment, the stored token serves.
    url.hash = "";
    const again = await load();
    expect(again.captureToken()).toBe("abc123");
  });

  it("sends the call as JSON with the bearer token and rejects with the exact message", async () => {
    fakeTab("http://127.0.0.1:1421/#token=t0k");
    const seen: { url: string; init: RequestInit }[] = [];
    const answers = [
      new Response(JSON.stringify({ ok: true, value: { a: 1 } }), { status: 200 }),
      new Response(JSON.stringify({ ok: false, error: "连接失败：x" }), { status: 200 }),
    ];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return answers.shift()!;
    });
    const http = await load();
    await expect(http.httpInvoke("daemon_status", { k: "v" })).resolves.toEqual({ a: 1 });
    await expect(http.httpInvoke("daemon_connect")).rejects.toBe("连接失败：x");
    expect(seen[0].url).toBe("/ipc/daemon_status");
    expect(seen[0].init.method).toBe("POST");
    expect(seen[0].init.body).toBe('{"k":"v"}');
    const h = new Headers(seen[0].init.headers);
    expect(h.get("Authorization")).toBe("Bearer t0k");
    expect(h.get("Content-Type")).toBe("application/json");
    expect(seen[1].init.body).toBe("{}");
  });

  it.each([
    ["refusal", () => new Response("missing or wrong access token\n", { status: 401 }),
      "call x failed: HTTP 401 (missing or wrong access token)"],
    ["error envelope on 400", () => new Response('{"ok":false,"error":"the call\'s body is not a JSON object"}', { status: 400 }),
      "the call's body is not a JSON object"],
    ["not JSON", () => new Response("<html>", { status: 200 }),
      "call x failed: malformed answer from the Tavelune server"],
    ["no server", () => { throw new TypeError("Failed to fetch"); },
      "call x failed: the Tavelune server is not reachable (Failed to fetch)"],
  ])("HTTP failure: %s", async (_name, answer, message) => {
    fakeTab("http://127.0.0.1:1421/#token=t");
    vi.stubGlobal("fetch", async () => answer());
    const http = await load();
    await expect(http.httpInvoke("x")).rejects.toBe(message);
  });

  it("without a token every call rejects with how to get one", async () => {
    fakeTab("http://127.0.0.1:1421/");
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    const http = await load();
    await expect(http.httpInvoke("x")).rejects.toMatch(/^no access token/);
    expect(fetch).not.toHaveBeenCalled();
  });
});
