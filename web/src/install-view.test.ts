import { describe, expect, it } from "vitest";
import { elapsedText, installView, INSTALLING_BUTTON_TEXT, STARTING_BUTTON_TEXT } from "./install-view";

describe("installView", () => {
  const at = (progress: object, receivedAt = 1_000_000) => ({ progress, receivedAt });
  const cases: Array<[string, object | null, number, object]> = [
    ["no progress", null, 0, { installing: false, button: STARTING_BUTTON_TEXT, line: "", row: "" }],
    [
      "download with its share, ticking on from the manager's time",
      at({ step: "download", percent: 37.9, elapsedMs: 61_500 }),
      1_000_000 + 3_000,
      {
        installing: true,
        button: INSTALLING_BUTTON_TEXT,
        line: "第 1/3 步：下载软件包 37% · 已用 1:04（首次连接需要几分钟）",
        row: "安装中：下载软件包 37%",
        percent: 37,
      },
    ],
    [
      "native modules without a share: the bar moves without one",
      at({ step: "native", elapsedMs: 5_000 }),
      1_000_000,
      { installing: true, line: "第 2/3 步：编译原生模块 · 已用 0:05（首次连接需要几分钟）", row: "安装中：编译原生模块", percent: null },
    ],
    ["check", at({ step: "check", percent: 0 }), 1_000_000, { installing: true, row: "安装中：检查原生模块 0%", percent: 0 }],
    ["a share out of range is held to 0–100", at({ step: "download", percent: 250 }), 1_000_000, { percent: 100 }],
    ["a share that is not a number is none", at({ step: "download", percent: "50" }), 1_000_000, { percent: null, row: "安装中：下载软件包" }],
    ["done: the console starts next", at({ step: "done" }), 1_000_000, { installing: false, button: STARTING_BUTTON_TEXT }],
    ["a step this page does not know", at({ step: "<b>x</b>" }), 1_000_000, { installing: false, line: "" }],
  ];
  for (const [name, seen, now, expected] of cases) {
    it(name, () => {
      expect(installView(seen as Parameters<typeof installView>[0], now)).toMatchObject(expected);
    });
  }

  it("counts minutes past the hour mark and never runs backwards on a clock set back", () => {
    expect(elapsedText(at({ step: "native", elapsedMs: 3_725_000 }), 1_000_000)).toBe("62:05");
    expect(elapsedText(at({ step: "native", elapsedMs: 10_000 }), 0)).toBe("0:10");
    expect(elapsedText(at({ step: "native", elapsedMs: -5 }), 1_000_000)).toBe("0:00");
  });
});
