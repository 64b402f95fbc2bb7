// The once-per-boot prompt that lets macOS ask for access to other apps' data: a provider scan.
import { invoke } from "../bridge";
import { $, setDisabled, setText } from "../dom";
import { reasonOf } from "../format";
import { refreshConsole } from "../refresh";
import { state } from "../state";
import { showToast } from "../toast";
import type { ScanResult } from "../types";
import { askedThisBoot, consentNeeded } from "./providers-view";

export const CONSENT_ASKING = "每次重启后 macOS 需重新确认一次：请在系统弹窗点「允许」，本次开机内不再询问";
export const CONSENT_GRANTED = "授权完成，本次开机内不再询问";
export const CONSENT_NOT_GRANTED = "未完成授权——本次开机不再自动询问，可在设置页随时手动重试";
const BUTTON_IDLE = "授权读取更多配置…";
const BUTTON_WAITING = "等待系统授权…（请在系统弹窗点「允许」）";

let running: Promise<void> | null = null;

async function prompt(): Promise<void> {
  showToast(CONSENT_ASKING);
  try {
    const r = await invoke<ScanResult | null>("cloudcli_scan", {});
    showToast(r?.granted === true ? CONSENT_GRANTED : CONSENT_NOT_GRANTED);
    await refreshConsole();
  } catch (e) {
    showToast(reasonOf(e));
  }
}

// Unless forced, asks at most once per boot; a prompt already on screen is joined, never doubled.
export function askProviderConsent({ forced = false }: { forced?: boolean } = {}): Promise<void> {
  const cfg = state.consoleConfig;
  if (!consentNeeded(cfg)) return Promise.resolve();
  if (!forced && askedThisBoot(cfg)) return Promise.resolve();
  running ??= prompt().finally(() => {
    running = null;
  });
  return running;
}

export function bindConsentButton(): void {
  const btn = $<HTMLButtonElement>("provider-auth-btn");
  btn.addEventListener("click", async () => {
    setDisabled(btn, true);
    setText(btn, BUTTON_WAITING);
    try {
      await askProviderConsent({ forced: true });
    } finally {
      setText(btn, BUTTON_IDLE);
      setDisabled(btn, false);
    }
    await refreshConsole();
  });
}
