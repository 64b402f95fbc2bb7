// The model-provider card: the list, the authorisation hint and the missing-Claude note. Every text
// from the configuration goes in as text.
import { $, setShown } from "../dom";
import { state } from "../state";
import { claudeMissing, consentNeeded, NO_PROVIDERS_TEXT, providerRows, type ProviderRowView } from "./providers-view";

function el<K extends keyof HTMLElementTagNameMap>(tag: K, text?: string, className?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className !== undefined) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function rowElement(row: ProviderRowView): HTMLElement {
  const div = el("div", undefined, "provider-row");
  div.append(el("b", row.label), " ");
  row.badges.forEach((b, i) => {
    if (i > 0) div.append(" ");
    div.append(el("span", b.text, b.isDefault ? "badge default" : "badge"));
  });
  div.append(el("br"), el("code", row.host), " · ", row.model, " · ", el("code", row.tokenPreview));
  return div;
}

// The list is redrawn on every refresh; rebuilding it only when it changed keeps a selection in it.
let drawn: string | null = null;

export function renderProviders(): void {
  const cfg = state.consoleConfig;
  setShown($("provider-auth"), consentNeeded(cfg));
  setShown($("claude-missing"), claudeMissing(cfg));
  const rows = providerRows(cfg);
  const key = JSON.stringify(rows);
  if (key === drawn) return;
  drawn = key;
  $("provider-list").replaceChildren(...(rows.length === 0 ? [el("div", NO_PROVIDERS_TEXT, "muted")] : rows.map(rowElement)));
}
