import { describe, expect, it } from "vitest";
import { externalUrlForOpener, isAllowedExternalUrl } from "./url";

describe("isAllowedExternalUrl", () => {
  const cases: [string, string | null][] = [
    ["https://example.com/a?b#c", "https://example.com/a?b#c"],
    ["http://127.0.0.1:3001/", "http://127.0.0.1:3001/"],
    ["mailto:someone@example.com", "mailto:someone@example.com"],
    ["tel:+8613800000000", "tel:+8613800000000"],
    ["HTTPS://example.com", "https://example.com"],
    ["MailTo:a@b.c", "mailto:a@b.c"],
    ["file:///etc/passwd", null],
    ["smb://host/share", null],
    ["javascript:alert(1)", null],
    ["tavelune://app/index.html", null],
    ["x-custom:thing", null],
    ["data:text/html,<b>x</b>", null],
    [" https://example.com", null],
    ["\thttps://example.com", null],
    ["https://exa mple.com", null],
    ["https://example.com\n", null],
    ["--flag", null],
    ["-a", null],
    ["", null],
    ["https:", null],
    ["https:example.com", null],
    ["https:///example.com", null],
    ["https:/\\example.com", null],
    ["mailto:", null],
    ["//example.com", null],
    ["https://ex\uD800ample.com", null],
  ];
  it.each(cases)("%j", (url, want) => {
    expect(externalUrlForOpener(url)).toBe(want);
    expect(isAllowedExternalUrl(url)).toBe(want !== null);
  });
});
