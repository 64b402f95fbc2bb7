// The home page's redraws and the two refresh operations.
import { invoke } from "./bridge";
import { $, hide, setDisabled, setShown, setText, show } from "./dom";
import { reasonOf } from "./format";
import * as hooks from "./hooks";
import { markOnce } from "./marks";
import { networkCardView } from "./network-card";
import { EXPECTED_DAEMON_VERSION, TOAST_MS, state } from "./state";
import { deriveStatusView, isConnected, statusSubText, upgradeBannerView } from "./status";
import type { ConsoleConfig, ConsoleStatus, DaemonStatus } from "./types";

let lampColor = "";
let toastTimer: ReturnType<typeof setTimeout> | null = null;

// One message at a time: a newer toast replaces the text and restarts the 5 s.
export function showToast(text: string): void {
  const toast = $("toast");
  toast.textContent = text;
  show(toast);
  if (toastTimer !== null) clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    hide(toast);
  }, TOAST_MS);
}

export function renderStatus(): void {
  const view = deriveStatusView(state);
  const lamp = $("lamp");
  if (lampColor !== view.color) {
    lamp.style.background = view.color;
    lampColor = view.color;
  }
  setText($("status-text"), view.text);
  setText($("status-sub"), statusSubText(state.daemonStatus));

  const connected = isConnected(state);
  const btn = $<HTMLButtonElement>("btn-connect");
  setDisabled(btn, state.busy || !state.daemonReachable);
  if (!state.busy) setText(btn, connected ? "断开" : "连接");

  setShown($("daemon-banner"), !state.daemonReachable);
  const upgrade = upgradeBannerView(state.daemonReachable, state.daemonStatus);
  setText($("daemon-cur-ver"), upgrade.current);
  setText($("daemon-new-ver"), EXPECTED_DAEMON_VERSION);
  setShown($("daemon-upgrade-banner"), upgrade.shown);

  // The tray only draws what it is told; a failed update must not disturb the page.
  invoke("update_tray", {
    state: view.key,
    statusText: view.text,
    connected,
    daemonOk: state.daemonReachable,
  }).catch(() => {});
}

export function renderNetworkCard(): void {
  const v = networkCardView(state);
  setText($("net-name"), v.netName);
  setText($("net-ip"), v.netIp);
  setText($("net-url"), v.netUrl);
  const local = $<HTMLButtonElement>("local-url");
  setText(local, v.localUrl);
  setDisabled(local, !v.localUrlEnabled);
  setText($("cloud-state"), v.cloudState);
  setText($("admin-user"), v.adminUser);
  setText($("admin-pw"), v.adminPw);
  const toggle = $<HTMLButtonElement>("pw-toggle");
  setText(toggle, v.pwToggle);
  setDisabled(toggle, !v.pwToggleEnabled);
  setText($("net-link"), v.link);
  setText($("net-traffic"), v.traffic);
  hooks.renderProviders();
}

export function renderFirstPassword(): void {
  const pw = state.firstAdminPassword;
  setShown($("first-pw"), pw !== null);
  setText($("first-pw-value"), pw ?? "");
}

export function renderAll(): void {
  renderStatus();
  renderNetworkCard();
  renderFirstPassword();
  hooks.renderPeers();
  hooks.renderAccount();
  void hooks.renderQrArea().catch(() => {});
}

export async function refreshDaemon(): Promise<void> {
  try {
    state.daemonStatus = await invoke<DaemonStatus>("daemon_status", {});
    state.daemonReachable = true;
  } catch {
    state.daemonStatus = null;
    state.daemonReachable = false;
  }
  markOnce("daemon");
  renderAll();
}

let afterConsoleRefresh: () => Promise<void> = async () => {};

// The connect flow's console auto-start runs after every console refresh.
export function setAfterConsoleRefresh(step: () => Promise<void>): void {
  afterConsoleRefresh = step;
}

export async function refreshConsole(): Promise<void> {
  try {
    const status = await invoke<ConsoleStatus>("cloudcli_status", {});
    const config = await invoke<ConsoleConfig>("cloudcli_config", {});
    state.consoleStatus = status;
    state.consoleConfig = config;
    state.consoleError = null;
  } catch (e) {
    state.consoleStatus = null;
    state.consoleError = reasonOf(e);
  }
  markOnce("console");
  renderAll();
  void afterConsoleRefresh().catch(() => {});
}
