// The home page's redraws: the status line with the tray, the network card, the first password.
import { invoke } from "./bridge";
import { startView } from "./console-start-view";
import { $, setDisabled, setShown, setText } from "./dom";
import { currentInstallView } from "./install-progress";
import { INSTALLING_TRAY_TEXT } from "./install-view";
import { networkCardView } from "./network-card";
import { EXPECTED_DAEMON_VERSION, state } from "./state";
import { deriveStatusView, isConnected, statusSubText, upgradeBannerView } from "./status";

let lampColor = "";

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

  tellTray({
    state: view.key,
    statusText: currentInstallView().installing ? INSTALLING_TRAY_TEXT : view.text,
    connected,
    daemonOk: state.daemonReachable,
  });
}

let lastTray = "";

// The tray only draws what it is told, and keeps it; so it is told only what changed (each call
// wakes the app's UI thread), and told again after a failed update, which must not disturb the page.
function tellTray(tray: { state: string; statusText: string; connected: boolean; daemonOk: boolean }): void {
  const told = JSON.stringify(tray);
  if (told === lastTray) return;
  lastTray = told;
  invoke("update_tray", tray).catch(() => {
    lastTray = "";
  });
}

export function renderNetworkCard(): void {
  const v = networkCardView(state);
  setText($("net-name"), v.netName);
  setText($("net-ip"), v.netIp);
  setText($("net-url"), v.netUrl);
  const local = $<HTMLButtonElement>("local-url");
  setText(local, v.localUrl);
  setDisabled(local, !v.localUrlEnabled);
  const install = currentInstallView();
  const start = startView(state);
  setText($("cloud-state"), install.installing ? install.row : (start.row ?? v.cloudState));
  setShown($("cloud-retry"), start.failure !== null && !install.installing);
  setDisabled($<HTMLButtonElement>("cloud-retry"), !start.retryEnabled);
  setText($("admin-user"), v.adminUser);
  setText($("admin-pw"), v.adminPw);
  const toggle = $<HTMLButtonElement>("pw-toggle");
  setText(toggle, v.pwToggle);
  setDisabled(toggle, !v.pwToggleEnabled);
  setText($("net-link"), v.link);
  setText($("net-traffic"), v.traffic);
}

export function renderFirstPassword(): void {
  const pw = state.firstAdminPassword;
  setShown($("first-pw"), pw !== null);
  setText($("first-pw-value"), pw ?? "");
}
