import { describe, expect, it } from "vitest";
import type { ConsoleConfig } from "../types";
import { askedThisBoot, badgeText, claudeMissing, consentNeeded, providerRows } from "./providers-view";

describe("badgeText", () => {
  it.each([
    ["shell", "终端环境"],
    ["cc-switch", "cc-switch"],
    ["claude-settings", "Claude 配置"],
    ["my-proxy", "my-proxy"],
    ["toString", "toString"],
    [null, ""],
  ])("%j → %j", (source, want) => {
    expect(badgeText(source)).toBe(want);
  });
});

describe("consent", () => {
  const boot = "b-1";
  it.each<[string, ConsoleConfig | null, boolean]>([
    ["no configuration", null, false],
    ["never consented", { providerScanConsent: false, bootUUID: boot, providerConsentBoot: boot }, true],
    ["consented in this boot", { providerScanConsent: true, bootUUID: boot, providerConsentBoot: boot }, false],
    ["consented in an earlier boot", { providerScanConsent: true, bootUUID: boot, providerConsentBoot: "b-0" }, true],
    ["consent recorded for no boot", { providerScanConsent: true, bootUUID: boot }, true],
    ["boot unknown, consent unknown", { bootUUID: null }, false],
    ["boot unknown, consented once", { providerScanConsent: true, providerConsentBoot: "b-0" }, false],
  ])("needed: %s", (_name, cfg, want) => {
    expect(consentNeeded(cfg)).toBe(want);
  });

  it("counts a boot as asked only when the boot is known", () => {
    expect(askedThisBoot({ bootUUID: boot, providerConsentAskedBoot: boot })).toBe(true);
    expect(askedThisBoot({ bootUUID: boot, providerConsentAskedBoot: "b-0" })).toBe(false);
    expect(askedThisBoot({ bootUUID: null, providerConsentAskedBoot: null })).toBe(false);
  });

  it("reports Claude Code missing only with a configuration that found none", () => {
    expect([null, { claudePath: null }, { claudePath: "/usr/bin/claude" }].map(claudeMissing)).toEqual([false, true, false]);
  });
});

describe("providerRows", () => {
  it("puts the default badge first, falls back to the default model, keeps every text as it came", () => {
    const rows = providerRows({
      cloudcli: {},
      providers: [
        { label: "<b>x</b>", source: "shell", isDefault: true, host: "api.example.com", model: null, tokenPreview: "sk-a…Zz" },
        { label: "Relay", source: "cc-switch", isDefault: false, host: "r.example", model: "opus", tokenPreview: null },
      ],
    });
    expect(rows).toEqual([
      {
        label: "<b>x</b>",
        badges: [
          { text: "默认", isDefault: true },
          { text: "终端环境", isDefault: false },
        ],
        host: "api.example.com",
        model: "默认模型",
        tokenPreview: "sk-a…Zz",
      },
      { label: "Relay", badges: [{ text: "cc-switch", isDefault: false }], host: "r.example", model: "opus", tokenPreview: "" },
    ]);
  });

  it("is empty without providers, and tolerates a broken entry", () => {
    expect(providerRows(null)).toEqual([]);
    expect(providerRows({ providers: null })).toEqual([]);
    expect(providerRows({ providers: [] })).toEqual([]);
    const [row] = providerRows({ providers: [null as never] });
    expect(row).toMatchObject({ label: "", host: "", model: "默认模型", badges: [{ text: "", isDefault: false }] });
  });
});
