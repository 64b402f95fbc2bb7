// The toast: one message at a time at the foot of the page.
import { $, hide, show } from "./dom";
import { TOAST_MS } from "./state";

let toastTimer: ReturnType<typeof setTimeout> | null = null;

// A newer toast replaces the text and restarts the 5 s.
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
