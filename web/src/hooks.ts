// Steps that the account, console-tab and settings-tab features plug into the home page's redraw,
// start-up and connect flow. Each does nothing until its feature is built; the call sites already
// run them at the right moment.

export interface WarmUpOptions {
  silent?: boolean;
  manual?: boolean;
  fromPoll?: boolean;
}

// Account and login QR code.
export function bindAccountHandlers(): void {}
export async function readAccount(): Promise<void> {}
export function renderAccount(): void {}
export async function renderQrArea(): Promise<void> {}

// Console tab, peers table and daemon banners.
export function bindConsoleTabHandlers(): void {}
export function renderPeers(): void {}
export async function refreshServices(): Promise<void> {}

// Settings tab.
export {
  askProviderConsent,
  bindSettingsHandlers,
  loadDesktopSettings,
  onSettingsTabEntered,
  renderAboutVersion,
  renderProviders,
  warmUpFolders,
} from "./settings";
