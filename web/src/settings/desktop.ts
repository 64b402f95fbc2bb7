// The three desktop toggles of the settings tab: loaded from the settings file, changed one key at
// a time.
import { invoke } from "../bridge";
import { $ } from "../dom";
import { reasonOf } from "../format";
import { state } from "../state";
import { showToast } from "../toast";
import type { AppSettings } from "../types";

type SettingKey = "autostart" | "trayVisible" | "autoOpenConsole";

interface Toggle {
  id: string;
  key: SettingKey;
  on: string;
  off: string;
}

export const DESKTOP_TOGGLES: readonly Toggle[] = [
  { id: "autostart-toggle", key: "autostart", on: "已开启开机自动启动", off: "已关闭开机自动启动" },
  {
    id: "tray-visible-toggle",
    key: "trayVisible",
    on: "菜单栏圆点已显示",
    off: "菜单栏圆点已隐藏：从「应用程序」再次打开可唤回本面板",
  },
  {
    id: "auto-open-console-toggle",
    key: "autoOpenConsole",
    on: "已开启连接后自动打开控制台",
    off: "已关闭连接后自动打开控制台",
  },
];

// Each toggle is true unless stored as false.
const flag = (v: unknown): boolean => v !== false;

// Sets the checkboxes and the panel's copy of autoOpenConsole. A failure changes nothing and says
// nothing; the answer is whether the settings were loaded.
export async function loadDesktopSettings(): Promise<boolean> {
  let s: AppSettings | null;
  try {
    s = await invoke<AppSettings | null>("app_settings_get", {});
  } catch {
    return false;
  }
  for (const t of DESKTOP_TOGGLES) $<HTMLInputElement>(t.id).checked = flag(s?.[t.key]);
  state.autoOpenConsole = flag(s?.autoOpenConsole);
  return true;
}

async function change(t: Toggle, box: HTMLInputElement): Promise<void> {
  const value = box.checked;
  // One change per checkbox at a time, so two quick clicks cannot land in the wrong order.
  box.disabled = true;
  try {
    await invoke("app_settings_set", { [t.key]: value });
    if (t.key === "autoOpenConsole") state.autoOpenConsole = value;
    showToast(value ? t.on : t.off);
  } catch (e) {
    showToast(reasonOf(e));
    // The stored settings say what really holds; without them the box at least goes back.
    if (!(await loadDesktopSettings())) box.checked = !value;
  } finally {
    box.disabled = false;
  }
}

export function bindDesktopToggles(): void {
  for (const t of DESKTOP_TOGGLES) {
    const box = $<HTMLInputElement>(t.id);
    box.addEventListener("change", () => void change(t, box));
  }
}
