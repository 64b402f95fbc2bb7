import { describe, expect, it } from "vitest";
import { ticketCreationMessage, ticketFailed } from "./messages";

describe("ticketCreationMessage", () => {
  it.each([
    // The hourly cap, whatever the service's English says.
    [{ code: "PT429", message: "too many pairing tickets: an account makes at most 60 an hour" }, "本账号一小时内生成的登录二维码已达上限，请稍后再试"],
    [{ code: "PT429" }, "本账号一小时内生成的登录二维码已达上限，请稍后再试"],
    [{ code: "XX000", message: "quota exceeded" }, "quota exceeded"],
    [{ code: "42501", message: "new row violates row-level security policy" }, "new row violates row-level security policy"],
    [{ message: "" }, "未知错误"],
    [{}, "未知错误"],
    [null, "未知错误"],
    [{ code: 429, message: 7 }, "未知错误"],
  ])("%j → %s", (error, text) => {
    expect(ticketCreationMessage(error)).toBe(text);
  });

  it("reads as one line in the hint", () => {
    expect(ticketFailed(String(new Error(ticketCreationMessage({ code: "PT429" }))))).toBe(
      "登录票据创建失败：Error: 本账号一小时内生成的登录二维码已达上限，请稍后再试",
    );
  });
});
