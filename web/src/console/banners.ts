// The install and upgrade buttons of the two daemon banners on the home page.
import { invoke } from "../bridge";
import { $, setDisabled, setText } from "../dom";
import { reasonOf } from "../format";
import { refreshDaemon } from "../refresh";
import { showToast } from "../toast";

interface InstallButton {
  id: string;
  idle: string;
  running: string;
  done: string;
}

const BUTTONS: readonly InstallButton[] = [
  {
    id: "btn-install-daemon",
    idle: "安装后台服务（需管理员密码）",
    running: "正在安装…（请在系统弹窗中输入密码）",
    done: "后台服务安装完成",
  },
  {
    id: "btn-upgrade-daemon",
    idle: "一键升级后台服务（需管理员密码）",
    running: "正在升级…（请在系统弹窗中输入密码）",
    done: "后台服务已升级",
  },
];

// Both banners can be on screen one after the other while an installation runs (the daemon comes
// up mid-run, still old): one installer at a time, so both buttons wait for it.
async function install(which: InstallButton): Promise<void> {
  const buttons = BUTTONS.map((b) => $<HTMLButtonElement>(b.id));
  if (buttons.some((b) => b.disabled)) return;
  for (const b of buttons) setDisabled(b, true);
  const btn = $<HTMLButtonElement>(which.id);
  setText(btn, which.running);
  try {
    await invoke("install_daemon", {});
    showToast(which.done);
  } catch (e) {
    showToast(reasonOf(e));
  }
  setText(btn, which.idle);
  for (const b of buttons) setDisabled(b, false);
  // The banners follow the daemon's real state at once, whatever the outcome.
  await refreshDaemon();
}

export function bindBannerHandlers(): void {
  for (const b of BUTTONS) $(b.id).addEventListener("click", () => void install(b));
}
