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

export function show(el: HTMLElement): void {
  el.classList.remove("hidden");
}

export function hide(el: HTMLElement): void {
  el.classList.add("hidden");
}

export function setShown(el: HTMLElement, shown: boolean): void {
  el.classList.toggle("hidden", !shown);
}

// Writes only when the text changes, so a periodic redraw of an unchanged state touches nothing.
export function setText(el: HTMLElement, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}

export function setDisabled(el: HTMLButtonElement | HTMLInputElement, disabled: boolean): void {
  if (el.disabled !== disabled) el.disabled = disabled;
}
