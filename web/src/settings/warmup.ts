// Folder-access warm-up: asks the daemon to trigger macOS's Desktop / Documents / Downloads prompts
// now, and re-checks every 5 s while one is still waiting for the user.
import { invoke } from "../bridge";
import { $, setDisabled, setText, show } from "../dom";
import { reasonOf } from "../format";
import { showToast } from "../toast";
import type { WarmupResult } from "../types";
import {
  anyPending,
  warmupError,
  warmupFailureToast,
  warmupStateText,
  WARMUP_DONE_TOAST,
  WARMUP_PENDING_TOAST,
} from "./warmup-view";

export const POLL_MS = 5000;
export const POLL_MAX_TICKS = 24;
const BUTTON_IDLE = "预热文件夹访问授权";
const BUTTON_BUSY = "正在预热…（如出现系统弹窗请点「允许」）";

// silent: the start-up and connect runs, where a daemon error shows nothing; manual: the button's
// run, which also toasts success and failure; fromPoll: a re-check while a prompt waits.
export interface WarmUpOptions {
  silent?: boolean;
  manual?: boolean;
  fromPoll?: boolean;
}

let running: Promise<void> | null = null;
let poll: ReturnType<typeof setInterval> | null = null;
let ticks = 0;

function stopPoll(): void {
  if (poll !== null) clearInterval(poll);
  poll = null;
}

function startPoll(): void {
  stopPoll();
  ticks = 0;
  poll = setInterval(() => {
    ticks += 1;
    if (ticks > POLL_MAX_TICKS) {
      stopPoll();
      return;
    }
    void warmUpFolders({ fromPoll: true }).catch(() => {});
  }, POLL_MS);
}

async function run(opts: WarmUpOptions): Promise<void> {
  if (!opts.fromPoll) stopPoll();
  let r: WarmupResult | null;
  try {
    r = await invoke<WarmupResult | null>("daemon_tcc_warmup", {});
  } catch (e) {
    stopPoll();
    if (opts.manual) showToast("预热失败：" + reasonOf(e));
    return;
  }
  const error = warmupError(r);
  if (opts.silent && error !== null) return;

  const line = $("tcc-warmup-state");
  setText(line, warmupStateText(r));
  show(line);

  if (anyPending(r)) {
    if (opts.fromPoll) return;
    startPoll();
    showToast(WARMUP_PENDING_TOAST);
    return;
  }
  stopPoll();
  if (r?.ok === true) {
    if (opts.manual) showToast(WARMUP_DONE_TOAST);
  } else if (error !== null && !opts.fromPoll) {
    showToast(warmupFailureToast(r));
  }
}

// At most one warm-up at a time: a later call joins the running one (its options are dropped).
export function warmUpFolders(opts: WarmUpOptions = {}): Promise<void> {
  running ??= run(opts).finally(() => {
    running = null;
  });
  return running;
}

export function bindWarmupButton(): void {
  const btn = $<HTMLButtonElement>("tcc-warmup-btn");
  btn.addEventListener("click", async () => {
    setDisabled(btn, true);
    setText(btn, BUTTON_BUSY);
    try {
      await warmUpFolders({ manual: true });
    } finally {
      setText(btn, BUTTON_IDLE);
      setDisabled(btn, false);
    }
  });
}
