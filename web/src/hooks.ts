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
export { bindConsoleTabHandlers, refreshServices, renderPeers } from "./console";

// Settings tab.
export function bindSettingsHandlers(): void {}
// Run on every entry to the settings tab (reloading the desktop settings). Nothing yet: the
// settings tab fills this in.
export async function onSettingsTabEntered(): Promise<void> {}
export function renderProviders(): void {}
export async function askProviderConsent(_opts: { forced?: boolean } = {}): Promise<void> {}
export async function warmUpFolders(_opts: WarmUpOptions = {}): Promise<void> {}
