// Whether anyone can see the page: hidden while the window is closed to the tray or was never
// shown (started with --autostart), and while a serve-mode tab is in the background.
export function pageHidden(): boolean {
  return document.visibilityState === "hidden";
}

// Calls `changed` with the new state whenever the page is hidden or shown again.
export function onVisibilityChange(changed: (hidden: boolean) => void): void {
  document.addEventListener("visibilitychange", () => changed(pageHidden()));
}
