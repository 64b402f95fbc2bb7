// What the panel shows while cloudcli_start installs the console. Pure: no DOM, no bridge.
import type { ConsoleProgress } from "./types";

const STEPS: Record<string, string> = {
  download: "下载软件包",
  native: "编译原生模块",
  check: "检查原生模块",
};
const STEP_ORDER = ["download", "native", "check"];

export const INSTALLING_TRAY_TEXT = "正在安装 CloudCLI…";
export const INSTALLING_BUTTON_TEXT = "正在安装 CloudCLI…";
export const STARTING_BUTTON_TEXT = "正在启动 CloudCLI…";

// The last progress and when the page received it (ms on the page's clock).
export interface InstallSeen {
  progress: ConsoleProgress;
  receivedAt: number;
}

export interface InstallView {
  installing: boolean; // a step of the install runs: progress shown, tray says so
  button: string;
  line: string; // under the button: step, share, time so far
  row: string; // the CloudCLI row of the network card
  percent: number | null; // null: the bar moves without a share
}

function percentOf(p: ConsoleProgress): number | null {
  const v = p.percent;
  return typeof v === "number" && Number.isFinite(v) ? Math.max(0, Math.min(100, Math.floor(v))) : null;
}

// m:ss, counting on from what the manager had measured when it sent the progress.
export function elapsedText(seen: InstallSeen, now: number): string {
  const base = typeof seen.progress.elapsedMs === "number" && seen.progress.elapsedMs > 0 ? seen.progress.elapsedMs : 0;
  const s = Math.max(0, Math.floor((base + Math.max(0, now - seen.receivedAt)) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function installView(seen: InstallSeen | null, now: number): InstallView {
  const step = seen?.progress.step;
  if (seen === null || typeof step !== "string" || !(step in STEPS)) {
    return { installing: false, button: STARTING_BUTTON_TEXT, line: "", row: "", percent: null };
  }
  const name = STEPS[step];
  const percent = percentOf(seen.progress);
  const share = percent === null ? "" : ` ${percent}%`;
  const n = STEP_ORDER.indexOf(step) + 1;
  return {
    installing: true,
    button: INSTALLING_BUTTON_TEXT,
    line: `第 ${n}/${STEP_ORDER.length} 步：${name}${share} · 已用 ${elapsedText(seen, now)}（首次连接需要几分钟）`,
    row: `安装中：${name}${share}`,
    percent,
  };
}
