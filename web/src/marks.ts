// Start-up milestones on the page's own clock: one performance mark each, set the first time
// only, so the launch can be taken apart afterwards (through WebDriver, the dev tools) without
// the marks piling up over the app's life.
const marked = new Set<string>();

export function markOnce(name: string): void {
  if (marked.has(name)) return;
  marked.add(name);
  performance.mark("tvl:" + name);
}
