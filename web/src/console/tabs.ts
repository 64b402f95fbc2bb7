// The tab bar: one active tab, one visible page, and what entering a tab runs.
import { $, setShown } from "../dom";
import * as hooks from "../hooks";
import { diagnoseOnFirstVisit } from "./doctor";
import { refreshServices } from "./services";

const tabName = (tab: HTMLElement): string => tab.dataset.tab || "home";

function tabs(): HTMLElement[] {
  return Array.from($("tabs").querySelectorAll<HTMLElement>(".tab"));
}

export function showTab(name: string): void {
  for (const tab of tabs()) {
    const own = tabName(tab);
    tab.classList.toggle("active", own === name);
    setShown($("page-" + own), own === name);
  }
}

function enterTab(name: string): void {
  showTab(name);
  if (name === "details") {
    diagnoseOnFirstVisit();
    void refreshServices().catch(() => {});
  } else if (name === "settings") {
    void hooks.onSettingsTabEntered().catch(() => {});
  }
}

export function bindTabHandlers(): void {
  for (const tab of tabs()) tab.addEventListener("click", () => enterTab(tabName(tab)));
}
