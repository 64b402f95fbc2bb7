// What the model-provider card shows, derived from the console configuration. Pure: no DOM.
import type { ConsoleConfig, ProviderEntry } from "../types";

export const NO_PROVIDERS_TEXT =
  "未检测到模型接入配置。在终端用 ANTHROPIC_BASE_URL/AUTH_TOKEN 方式（或 cc-switch）配置后，重连一次即可自动识别。";
export const DEFAULT_BADGE = "默认";
export const DEFAULT_MODEL_TEXT = "默认模型";

const BADGES: Record<string, string> = {
  shell: "终端环境",
  "cc-switch": "cc-switch",
  "claude-settings": "Claude 配置",
};

export function badgeText(source: unknown): string {
  const s = source == null ? "" : String(source);
  return Object.hasOwn(BADGES, s) ? BADGES[s] : s;
}

const present = (v: unknown): boolean => v != null && v !== "";

// The data-access prompt is due when the user never consented, or consented in an earlier boot.
export function consentNeeded(cfg: ConsoleConfig | null | undefined): boolean {
  if (cfg == null) return false;
  if (cfg.providerScanConsent === false) return true;
  return present(cfg.bootUUID) && cfg.providerConsentBoot !== cfg.bootUUID;
}

// Asked already in this boot: the prompt is not repeated until the next one unless forced.
export function askedThisBoot(cfg: ConsoleConfig | null | undefined): boolean {
  return cfg != null && present(cfg.bootUUID) && cfg.providerConsentAskedBoot === cfg.bootUUID;
}

export function claudeMissing(cfg: ConsoleConfig | null | undefined): boolean {
  return cfg != null && cfg.claudePath == null;
}

export interface BadgeView {
  text: string;
  isDefault: boolean;
}

export interface ProviderRowView {
  label: string;
  badges: BadgeView[];
  host: string;
  model: string;
  tokenPreview: string;
}

const text = (v: unknown): string => (v == null ? "" : String(v));

export function providerRow(p: ProviderEntry | null | undefined): ProviderRowView {
  const entry = p ?? {};
  const badges: BadgeView[] = [];
  if (entry.isDefault === true) badges.push({ text: DEFAULT_BADGE, isDefault: true });
  badges.push({ text: badgeText(entry.source), isDefault: false });
  return {
    label: text(entry.label),
    badges,
    host: text(entry.host),
    model: present(entry.model) ? text(entry.model) : DEFAULT_MODEL_TEXT,
    tokenPreview: text(entry.tokenPreview),
  };
}

// An empty list means the card shows the "nothing found" block instead.
export function providerRows(cfg: ConsoleConfig | null | undefined): ProviderRowView[] {
  const list = cfg?.providers;
  return Array.isArray(list) ? list.map((p) => providerRow(p && typeof p === "object" ? p : null)) : [];
}
