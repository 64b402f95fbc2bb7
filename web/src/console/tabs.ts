// The tab bar: one active tab, one visible page, and what entering a tab runs. It is a tablist:
// only the active tab is in the Tab order (roving tabindex); the arrow keys, Home and End move
// between tabs and enter the one they land on.
import { $, setShown } from "../dom";
import { onSettingsTabEntered } from "../settings";
import { diagnoseOnFirstVisit } from "./doctor";
import { refreshServices } from "./services";
import { syncServicesPoll } from "./services-poll";

const tabName = (tab: HTMLElement): string => tab.dataset.tab || "home";

function tabs(): HTMLElement[] {
  return Array.from($("tabs").querySelectorAll<HTMLElement>(".tab"));
}

export function showTab(name: string): void {
  for (const tab of tabs()) {
    const own = tabName(tab);
    const active = own === name;
    tab.classList.toggle("active", active);
    tab.setAttribute("aria-selected", String(active));
    tab.tabIndex = active ? 0 : -1;
    setShown($("page-" + own), active);
  }
}

function enterTab(name: string): void {
  showTab(name);
  syncServicesPoll();
  if (name === "details") {
    diagnoseOnFirstVisit();
    void refreshServices().catch(() => {});
  } else if (name === "settings") {
    void onSettingsTabEntered().catch(() => {});
  }
}

// The index of the tab a key moves to from `from` among `count` tabs, or null for other keys.
function tabKeyTarget(key: string, from: number, count: number): number | null {
  switch (key) {
    case "ArrowRight":
      return (from + 1) % count;
    case "ArrowLeft":
      return (from - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

function onTabKey(e: KeyboardEvent): void {
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  const all = tabs();
  const from = all.indexOf(e.currentTarget as HTMLElement);
  const to = tabKeyTarget(e.key, from, all.length);
  if (to === null) return;
  e.preventDefault();
  all[to].focus();
  if (to !== from) enterTab(tabName(all[to]));
}

export function bindTabHandlers(): void {
  for (const tab of tabs()) {
    tab.addEventListener("click", () => enterTab(tabName(tab)));
    tab.addEventListener("keydown", onTabKey);
  }
}
