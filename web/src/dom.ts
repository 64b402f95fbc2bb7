// Element lookup and the few DOM writes the panel makes. Outside texts only ever go through
// textContent.

const cache = new Map<string, HTMLElement>();

export function $<T extends HTMLElement = HTMLElement>(id: string): T {
  let el = cache.get(id);
  if (el === undefined || !el.isConnected) {
    const found = document.getElementById(id);
    if (found === null) throw new Error("missing element #" + id);
    el = found;
    cache.set(id, el);
  }
  return el as T;
}

// classList.add and remove rewrite the attribute even when nothing changes (a mutation and a
// style check on every refresh), so these write only on a change.
export function setShown(el: HTMLElement, shown: boolean): void {
  if (el.classList.contains("hidden") === shown) el.classList.toggle("hidden", !shown);
}

export function show(el: HTMLElement): void {
  setShown(el, true);
}

export function hide(el: HTMLElement): void {
  setShown(el, false);
}

// Writes only when the text changes, so a periodic redraw of an unchanged state touches nothing.
export function setText(el: HTMLElement, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

export function setBusyState(el: HTMLElement, busy: boolean): void {
  if ((el.getAttribute("aria-busy") === "true") !== busy) el.setAttribute("aria-busy", String(busy));
}

export function setDisabled(el: HTMLButtonElement | HTMLInputElement, disabled: boolean): void {
  if (el.disabled !== disabled) el.disabled = disabled;
}
