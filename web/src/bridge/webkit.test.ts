import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { webkitAvailable, webkitInvoke, webkitListen, webkitOpenUrl, webkitVersion } from "./webkit";

type Post = (message: unknown) => Promise<unknown>;
const g = globalThis as unknown as { window?: Record<string, unknown> };

function installHandler(post: Post): unknown[] {
  const sent: unknown[] = [];
  g.window = {
    webkit: {
      messageHandlers: {
        tavelune: {
          postMessage: (m: unknown) => {
            sent.push(JSON.parse(String(m)));
            return post(m);
          },
        },
      },
    },
  };
  return sent;
}

describe("webkit transport", () => {
  beforeEach(() => {
    delete g.window;
  });
  afterEach(() => {
    delete g.window;
  });

  it("is unavailable outside the app's window and rejects calls with a message", async () => {
    expect(webkitAvailable()).toBe(false);
    g.window = {};
    await expect(webkitInvoke("daemon_status", {})).rejects.toBe("native bridge unavailable");
  });

  it("posts the call and resolves with the command's value", async () => {
    const sent = installHandler(async () => JSON.stringify({ ok: true, value: { a: [1, "二"] } }));
    expect(webkitAvailable()).toBe(true);
    await expect(webkitInvoke("daemon_service_unmount", { localPort: 8080 })).resolves.toEqual({
      a: [1, "二"],
    });
    expect(sent).toEqual([{ kind: "invoke", cmd: "daemon_service_unmount", args: { localPort: 8080 } }]);
  });

  it("rejects with exactly the command's message string", async () => {
    const text = "无法连接 daemon（127.0.0.1:19527）：connection refused";
    installHandler(async () => JSON.stringify({ ok: false, error: text }));
    await expect(webkitInvoke("daemon_status", {})).rejects.toBe(text);
    await expect(webkitOpenUrl("file:///etc/passwd")).rejects.toBe(text);
  });

  it("turns WebKit's own rejections and garbled replies into message strings", async () => {
    installHandler(async () => {
      throw new Error("the page was torn down");
    });
    await expect(webkitInvoke("x", {})).rejects.toBe("the page was torn down");
    installHandler(async () => "not json");
    await expect(webkitInvoke("x", {})).rejects.toBe("malformed reply from the native side");
  });

  it("asks for the version and opens addresses", async () => {
    const sent = installHandler(async (m) =>
      JSON.stringify(JSON.parse(String(m)).kind === "version" ? { ok: true, value: "0.9.19" } : { ok: true, value: null }),
    );
    await expect(webkitVersion()).resolves.toBe("0.9.19");
    await expect(webkitOpenUrl("https://example.com/")).resolves.toBeUndefined();
    expect(sent).toEqual([{ kind: "version" }, { kind: "open_url", url: "https://example.com/" }]);
  });

  it("delivers native events to listeners until they unlisten", () => {
    g.window = {};
    const got: unknown[] = [];
    const stop = webkitListen("tray-action", (p) => got.push(p));
    webkitListen("other", () => got.push("wrong"));
    const sink = g.window.__tavelune_event as (n: string, p: unknown) => void;
    sink("tray-action", "connect");
    stop();
    sink("tray-action", "disconnect");
    expect(got).toEqual(["connect"]);
  });
});
