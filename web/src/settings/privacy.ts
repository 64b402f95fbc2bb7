// The Full Disk Access card: only macOS has the setting it opens.
import { invoke } from "../bridge";
import { $, setShown } from "../dom";
import { reasonOf } from "../format";
import { showToast } from "../toast";

export function isMacUserAgent(ua: string): boolean {
  return ua.includes("Macintosh") || ua.includes("Mac OS X");
}

export function bindPrivacyCard(): void {
  setShown($("fda-card"), isMacUserAgent(navigator.userAgent));
  $("fda-open").addEventListener("click", () => {
    invoke("open_fda_settings", {}).catch((e: unknown) => showToast(reasonOf(e)));
  });
}
