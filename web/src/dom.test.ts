import { afterEach, describe, expect, it } from "vitest";
import { $, hide, setShown, setText, show } from "./dom";

describe("$", () => {
  const saved = (globalThis as { document?: unknown }).document;
  afterEach(() => {
    (globalThis as { document?: unknown }).document = saved;
  });

  it("fails with the missing id, and finds a present one", () => {
    const el = { isConnected: true, id: "lamp" };
    (globalThis as { document?: unknown }).document = {
      getElementById: (id: string) => (id === "lamp" ? el : null),
    };
    expect(() => $("no-such-thing")).toThrowError(new Error("missing element #no-such-thing"));
    expect($("lamp")).toBe(el);
  });
});

// A periodic redraw of an unchanged state must not touch the DOM: each write is a mutation and a
// style check in the engine, every 5 s, for as long as the window is open.
describe("redraw writes", () => {
  function fakeElement(hidden: boolean) {
    const classes = new Set(hidden ? ["hidden"] : []);
    const el = {
      writes: 0,
      text: "a",
      get textContent() {
        return el.text;
      },
      set textContent(t: string) {
        el.writes++;
        el.text = t;
      },
      classList: {
        contains: (c: string) => classes.has(c),
        toggle: (c: string, on: boolean) => {
          el.writes++;
          if (on) classes.add(c);
          else classes.delete(c);
          return on;
        },
        add: (c: string) => void (el.writes++, classes.add(c)),
        remove: (c: string) => void (el.writes++, classes.delete(c)),
      },
    };
    return el;
  }

  it("writes only what changed", () => {
    const el = fakeElement(true);
    const node = el as unknown as HTMLElement;
    hide(node);
    setShown(node, false);
    setText(node, "a");
    expect(el.writes).toBe(0);
    show(node);
    show(node);
    setShown(node, true);
    expect([el.writes, el.classList.contains("hidden")]).toEqual([1, false]);
    setText(node, "b");
    setText(node, "b");
    hide(node);
    expect([el.writes, el.text, el.classList.contains("hidden")]).toEqual([3, "b", true]);
  });
});
