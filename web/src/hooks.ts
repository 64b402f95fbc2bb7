// Steps that the account, console-tab and settings-tab areas plug into the home page's redraw,
// start-up and connect flow; the call sites run them at the right moment.

export interface WarmUpOptions {
  silent?: boolean;
  manual?: boolean;
  fromPoll?: boolean;
}

// Account and login QR code.
export { bindAccountHandlers, qrAreaSettled, readAccount, renderAccount, renderQrArea } from "./account";

// Console tab, peers table and daemon banners.
export { bindConsoleTabHandlers, refreshServices, renderPeers } from "./console";

// Settings tab.
export {
  aboutAppText,
  askProviderConsent,
  bindSettingsHandlers,
  loadDesktopSettings,
  onSettingsTabEntered,
  renderAboutVersion,
  renderProviders,
  warmUpFolders,
} from "./settings";
