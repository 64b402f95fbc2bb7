// The whole page's redraw, connect, disconnect, the console auto-start and the page's start-up with
// its timers.
import { bindAccountHandlers, qrAreaSettled, readAccount, renderAccountCard, renderQrArea } from "./account";
import { getVersion, invoke, listen, openUrl } from "./bridge";
import { bindConsoleTabHandlers, renderPeers, renderStartFailure, syncServicesPoll } from "./console";
import { markConsoleRestarted, outdatedConsoleToRestart } from "./console-restart";
import { attemptConsoleStart, forgetFailureOfRunningConsole } from "./console-start";
import { failureLine } from "./console-start-view";
import { $, setDisabled, setText } from "./dom";
import { reasonOf } from "./format";
import { renderFirstPassword, renderNetworkCard, renderStatus } from "./home";
import { bindInstallProgress } from "./install-progress";
import { STARTING_BUTTON_TEXT } from "./install-view";
import { markOnce } from "./marks";
import { localConsoleAddress } from "./network-card";
import {
  consoleStateBehind,
  refreshConsole,
  refreshConsoleShown,
  refreshConsoleUnseen,
  refreshDaemon,
  setAfterConsoleRefresh,
  setRedraw,
  skipConsoleRefresh,
} from "./refresh";
import { holdForCode } from "./startup-hold";
import {
  aboutAppText,
  askProviderConsent,
  bindSettingsHandlers,
  loadDesktopSettings,
  renderAboutVersion,
  renderProviders,
  renderTelemetrySwitch,
  warmUpFolders,
} from "./settings";
import { CONSOLE_HOLD_MS, CONSOLE_REFRESH_MS, DAEMON_REFRESH_MS, state } from "./state";
import { engineRuns, isConnected } from "./status";
import { showToast } from "./toast";
import type { ConnectResult, ConsoleStartResult } from "./types";
import { onVisibilityChange, pageHidden } from "./visibility";

// Every refresh ends in this redraw of the whole page. While nobody can see it, only the status
// (it feeds the tray dot) and the QR area (it stops a ticket that must stop) are kept current; the
// rest is redrawn as the page is shown again.
function renderAll(): void {
  renderStatus();
  if (pageHidden()) {
    void renderQrArea().catch(() => {});
    return;
  }
  renderNetworkCard();
  renderProviders();
  renderFirstPassword();
  renderStartFailure();
  renderPeers();
  renderAccountCard();
  renderTelemetrySwitch();
  renderAboutVersion();
  void renderQrArea().catch(() => {});
}

function setBusy(label: string | null): void {
  state.busy = true;
  const btn = $<HTMLButtonElement>("btn-connect");
  setDisabled(btn, true);
  if (label !== null) setText(btn, label);
  renderStatus();
}

function clearBusy(): void {
  state.busy = false;
  renderStatus();
}

// The CloudCLI row and the console page's notice, as a console start begins or ends.
function renderConsoleStart(): void {
  renderNetworkCard();
  renderStartFailure();
}

function present(v: unknown): boolean {
  return v != null && v !== "";
}

function openInBrowser(url: string): void {
  openUrl(url).catch((e: unknown) => showToast("打开浏览器失败：" + reasonOf(e)));
}

function storeFirstPassword(result: ConsoleStartResult | null | undefined): void {
  const pw = result?.adminPassword;
  if (pw != null) {
    state.firstAdminPassword = String(pw);
    renderFirstPassword();
  }
}

export async function connect(byUser: boolean): Promise<void> {
  if (state.busy) return;
  state.connectingSince = Date.now();
  setBusy("连接中…");
  let succeeded = false;
  try {
    const result = await invoke<ConnectResult>("daemon_connect", {});
    if (present(result?.error)) {
      state.connectingSince = null;
      const hint = result?.hint;
      showToast("组网失败：" + String(result?.error) + (present(hint) ? "（" + String(hint) + "）" : ""));
    } else {
      setText($("btn-connect"), STARTING_BUTTON_TEXT);
      renderConsoleStart();
      storeFirstPassword(await attemptConsoleStart(false));
      showToast(result?.already === true ? "组网已在运行，CloudCLI 已就绪" : "已连接，手机可以接入了");
      if (byUser && state.autoOpenConsole) {
        await refreshConsole();
        openInBrowser(localConsoleAddress(state.consoleConfig));
      }
      succeeded = true;
    }
  } catch (e) {
    state.connectingSince = null;
    showToast(reasonOf(e));
    renderConsoleStart();
  }
  clearBusy();
  await Promise.all([refreshDaemon(), refreshConsole()]);
  if (succeeded) {
    void askProviderConsent().catch(() => {});
    void warmUpFolders().catch(() => {});
  }
  state.connectingSince = null;
  renderStatus();
}

export async function disconnect(): Promise<void> {
  if (state.busy) return;
  state.connectingSince = null;
  // The user ends the session: a failed console start of it is no longer theirs to retry.
  state.consoleFailure = null;
  setBusy("断开中…");
  try {
    await invoke("cloudcli_stop", {});
  } catch (e) {
    showToast("停止 CloudCLI：" + reasonOf(e));
  }
  try {
    await invoke("daemon_disconnect", {});
  } catch (e) {
    showToast("断开组网：" + reasonOf(e));
  }
  showToast("已断开");
  clearBusy();
  await Promise.all([refreshDaemon(), refreshConsole()]);
}

// Whether a console refresh could still lead to the auto-start: once per page life, while the
// network runs.
function autoStartMayRun(): boolean {
  return !state.autoStartTried && state.daemonReachable && engineRuns(state.daemonStatus);
}

// A console start of its own (the auto-start, the retry): busy meanwhile, with the row saying so
// through the state flag, its outcome as a toast, then the console read again.
async function startConsoleAlone(
  flag: "autoStarting" | "consoleRetrying",
  label: string | null,
  done: string,
  failed: (reason: string) => string,
): Promise<void> {
  state[flag] = true;
  setBusy(label);
  renderConsoleStart();
  try {
    storeFirstPassword(await attemptConsoleStart(flag === "autoStarting"));
    showToast(done);
  } catch (e) {
    showToast(failed(reasonOf(e)));
  }
  state[flag] = false;
  clearBusy();
  renderConsoleStart();
  await refreshConsole();
}

// Brings the console up once per page life when the network already runs without it.
export async function autoStartConsole(): Promise<void> {
  if (state.busy || !autoStartMayRun()) return;
  const cs = state.consoleStatus;
  if (cs?.healthy === true && cs.needsSetup !== true) return;
  state.autoStartTried = true;
  await startConsoleAlone(
    "autoStarting",
    null,
    "检测到组网已在运行，已自动启动 CloudCLI，手机可以接入了",
    (reason) => "CloudCLI 自动启动失败：" + reason,
  );
  void warmUpFolders({ silent: true }).catch(() => {});
}

// A console left on old code by an upgrade is restarted on what ships now; its data stays.
async function restartOutdatedConsole(): Promise<void> {
  const pid = outdatedConsoleToRestart(state.consoleStatus, state.busy);
  if (pid === null) return;
  markConsoleRestarted(pid);
  setBusy(null);
  try {
    storeFirstPassword(await attemptConsoleStart(true));
  } catch (e) {
    showToast("CloudCLI 重新启动失败：" + reasonOf(e));
  }
  clearBusy();
  await refreshConsole();
}

// The retry offered beside a failed console start: the console alone, the network left as it is.
export async function retryConsoleStart(): Promise<void> {
  if (state.busy) return;
  await startConsoleAlone("consoleRetrying", STARTING_BUTTON_TEXT, "CloudCLI 已启动", (reason) =>
    failureLine({ reason, auto: false }),
  );
}

// After every console refresh: a failure the console has left behind is dropped, then the restart
// of an outdated console, then the auto-start.
async function afterConsoleRefresh(): Promise<void> {
  forgetFailureOfRunningConsole();
  await restartOutdatedConsole();
  await autoStartConsole();
}

export function onConnectButton(): void {
  if (isConnected(state)) void disconnect();
  else void connect(true);
}

export function onTrayAction(payload: unknown): void {
  if (payload === "connect") void connect(true);
  else void disconnect();
}

// The same retry from the CloudCLI row and from the console page.
function bindRetryHandlers(): void {
  for (const id of ["cloud-retry", "console-failure-retry"]) {
    $(id).addEventListener("click", () => void retryConsoleStart());
  }
}

function bindHomeHandlers(): void {
  $("btn-connect").addEventListener("click", onConnectButton);
  $("pw-toggle").addEventListener("click", () => {
    state.passwordShown = !state.passwordShown;
    renderNetworkCard();
  });
  $("first-pw-dismiss").addEventListener("click", () => {
    state.firstAdminPassword = null;
    renderFirstPassword();
  });
  $("local-url").addEventListener("click", () => {
    const url = $("local-url").textContent ?? "";
    if (url === "" || url === "—") return;
    void askProviderConsent().catch(() => {});
    openInBrowser(url);
  });
}

// The console timer never stops. Shown, it runs the manager only when something changed
// (refreshConsoleShown); hidden, its one effect is the auto-start: it watches for the console going
// away only while that may still run, and nothing after. The page reads everything again as it is
// shown.
function consoleTick(): void {
  if (!pageHidden()) void refreshConsoleShown();
  else if (autoStartMayRun()) void refreshConsoleUnseen();
  else skipConsoleRefresh();
}

// While the network runs, the first console refresh lets the QR area go first (startup-hold.ts).
function consoleAfterCode(firstStatus: Promise<void>): Promise<void> {
  const codeMatters = () => {
    const ds = state.daemonStatus;
    return state.daemonReachable && engineRuns(ds) && ds?.network != null;
  };
  return holdForCode(firstStatus, codeMatters, qrAreaSettled, CONSOLE_HOLD_MS);
}

export function startPanel(): void {
  markOnce("start");
  setRedraw(renderAll);
  setAfterConsoleRefresh(afterConsoleRefresh);

  bindHomeHandlers();
  bindRetryHandlers();
  bindAccountHandlers();
  bindConsoleTabHandlers();
  bindSettingsHandlers();
  listen("tray-action", onTrayAction).catch(() => {});
  onVisibilityChange((hidden) => {
    syncServicesPoll();
    if (hidden) return;
    renderAll();
    if (consoleStateBehind()) void refreshConsole();
  });
  bindInstallProgress(() => {
    renderStatus();
    renderNetworkCard();
  });

  void readAccount().catch(() => {});
  getVersion()
    .then((v) => setText($("about-app"), aboutAppText(v)))
    .catch(() => {});
  void loadDesktopSettings();
  const firstStatus = refreshDaemon();
  void firstStatus.then(() => {
    const ds = state.daemonStatus;
    if (state.daemonReachable && ds?.network != null && !engineRuns(ds)) return connect(false);
  });
  void consoleAfterCode(firstStatus).then(async () => {
    await refreshConsole();
    void askProviderConsent().catch(() => {});
    void warmUpFolders({ silent: true }).catch(() => {});
  });

  // Plain intervals: they keep running while the window is hidden; the daemon's keeps the tray dot
  // current. The services' runs only while its page is seen (services-poll.ts).
  setInterval(() => void refreshDaemon(), DAEMON_REFRESH_MS);
  setInterval(consoleTick, CONSOLE_REFRESH_MS);
  syncServicesPoll();
}
