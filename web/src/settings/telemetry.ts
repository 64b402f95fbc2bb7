// The telemetry switch: the local choice through the console manager, then the account's copy.
import { saveTelemetryOptIn } from "../account/telemetry-sync";
import { invoke } from "../bridge";
import { $ } from "../dom";
import { reasonOf } from "../format";
import { state } from "../state";
import { showToast } from "../toast";

export const TELEMETRY_ON = "已开启遥测，感谢支持";
export const TELEMETRY_OFF = "已关闭遥测";
export const TELEMETRY_SYNC_FAILED = "云端同步失败：其他设备暂不会跟随此次变更";

// Redraws draw the checkbox from the kept console configuration, so it must hold the choice that
// was made, not the one the last console refresh read.
function keepChoice(enabled: boolean): void {
  if (state.consoleConfig != null) state.consoleConfig = { ...state.consoleConfig, telemetryOptIn: enabled };
}

async function change(box: HTMLInputElement): Promise<void> {
  const enabled = box.checked;
  const former = state.consoleConfig?.telemetryOptIn;
  box.disabled = true;
  keepChoice(enabled);
  try {
    await invoke("set_telemetry", { enabled });
  } catch (e) {
    if (state.consoleConfig?.telemetryOptIn === enabled) {
      state.consoleConfig = { ...state.consoleConfig, telemetryOptIn: former };
    }
    box.checked = !enabled;
    box.disabled = false;
    showToast(reasonOf(e));
    return;
  }
  keepChoice(enabled);
  box.checked = enabled;
  box.disabled = false;
  showToast(enabled ? TELEMETRY_ON : TELEMETRY_OFF);
  try {
    await saveTelemetryOptIn(enabled);
  } catch {
    showToast(TELEMETRY_SYNC_FAILED);
  }
}

export function renderTelemetrySwitch(): void {
  $<HTMLInputElement>("telemetry-toggle").checked = state.consoleConfig?.telemetryOptIn === true;
}

export function bindTelemetryToggle(): void {
  const box = $<HTMLInputElement>("telemetry-toggle");
  box.addEventListener("change", () => void change(box));
}
