// The services card's 4 s refresh. Its timer runs only while the console page is the tab shown
// and the page can be seen: a timer that fires elsewhere only to find nothing to do still wakes
// the page's thread, and an idle, open window paid for those wakes all day.
import { $ } from "../dom";
import { SERVICES_REFRESH_MS, state } from "../state";
import { pageHidden } from "../visibility";
import { refreshServices } from "./services";

let timer: ReturnType<typeof setInterval> | null = null;

function onConsolePage(): boolean {
  return !$("page-details").classList.contains("hidden");
}

function servicesTick(): void {
  if (onConsolePage() && !pageHidden() && state.daemonReachable) {
    void refreshServices().catch(() => {});
  }
}

// Starts or stops the timer to match the screen; called as a tab is entered and as the page is
// hidden or shown again.
export function syncServicesPoll(): void {
  const wanted = onConsolePage() && !pageHidden();
  if (wanted && timer === null) timer = setInterval(servicesTick, SERVICES_REFRESH_MS);
  else if (!wanted && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}
