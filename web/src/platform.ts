// The platform name the About card shows, from Node's name for the platform the panel was built
// on (the page is built on the machine that builds the app, see vite.config.ts).
const LABELS: Record<string, string> = {
  darwin: "macOS",
  linux: "Linux",
  win32: "Windows",
  freebsd: "FreeBSD",
  openbsd: "OpenBSD",
};

export function platformLabel(nodePlatform: string): string {
  return LABELS[nodePlatform] ?? nodePlatform;
}
