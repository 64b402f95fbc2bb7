// Records the panel reads from command answers. Every field is optional: a missing key and a JSON
// null both mean "none", and the panel never trusts the native side to send a full record.

export type Maybe<T> = T | null | undefined;

export interface PeerEntry {
  ipv4?: Maybe<string>;
  hostname?: Maybe<string>;
  pathType?: Maybe<string>;
  latMs?: unknown;
}

export interface NetworkInfo {
  name?: Maybe<string>;
  virtualIp?: Maybe<string>;
  deviceId?: Maybe<string>;
  authBound?: Maybe<boolean>;
}

export interface TrafficCounters {
  rxBytes?: Maybe<number>;
  txBytes?: Maybe<number>;
}

export interface ActiveRelay {
  name?: Maybe<string>;
  latMs?: unknown;
}

export interface DaemonStatus {
  easytier?: Maybe<{ running?: Maybe<boolean> }>;
  peers?: Maybe<PeerEntry[]>;
  network?: Maybe<NetworkInfo>;
  version?: Maybe<string>;
  traffic?: Maybe<TrafficCounters>;
  activeRelay?: Maybe<ActiveRelay>;
}

export interface ConsoleStatus {
  running?: Maybe<boolean>;
  healthy?: Maybe<boolean>;
  needsSetup?: Maybe<boolean>;
  pid?: Maybe<number>;
  port?: Maybe<number>;
  // It runs code the app no longer ships (an install or Node.js replaced since it started).
  outdated?: Maybe<boolean>;
}

export interface ConsoleAccess {
  port?: Maybe<number>;
  autoLoginToken?: Maybe<string>;
  adminUser?: Maybe<string>;
  adminPassword?: Maybe<string>;
}

export interface ProviderEntry {
  label?: Maybe<string>;
  source?: Maybe<string>;
  isDefault?: Maybe<boolean>;
  host?: Maybe<string>;
  model?: Maybe<string>;
  tokenPreview?: Maybe<string>;
}

// The console's listener on the mesh address: `held` when the console itself takes its
// connections, else `problem` says why not (another program holds it, not listening yet).
export interface MeshListener {
  virtualIp?: Maybe<string>;
  held?: Maybe<boolean>;
  problem?: Maybe<string>;
}

export interface ConsoleConfig {
  cloudcli?: Maybe<ConsoleAccess>;
  networkName?: Maybe<string>;
  virtualIp?: Maybe<string>;
  meshListener?: Maybe<MeshListener>;
  providers?: Maybe<ProviderEntry[]>;
  providerScanConsent?: Maybe<boolean>;
  bootUUID?: Maybe<string>;
  providerConsentBoot?: Maybe<string>;
  providerConsentAskedBoot?: Maybe<string>;
  claudePath?: Maybe<string>;
  telemetryOptIn?: Maybe<boolean>;
}

export interface ConnectResult {
  error?: Maybe<string>;
  hint?: Maybe<string>;
  already?: Maybe<boolean>;
}

export interface ConsoleStartResult {
  adminPassword?: Maybe<string>;
}

export interface RelayProbe {
  region?: Maybe<string>;
  host?: Maybe<string>;
  latencyMs?: Maybe<number>;
}

export interface DoctorReport {
  easytierBinary?: Maybe<string>;
  easytierRunning?: Maybe<boolean>;
  relays?: Maybe<RelayProbe[]>;
}

// One folder's answer: "ok", "pending", "denied" or "error:<detail>".
export type FolderAccess = string;

export interface WarmupResult {
  ok?: Maybe<boolean>;
  error?: Maybe<string>;
  hint?: Maybe<string>;
  domains?: Maybe<Record<string, Maybe<FolderAccess>>>;
}

export interface ScanResult {
  granted?: Maybe<boolean>;
}

export interface AppSettings {
  autostart?: Maybe<boolean>;
  trayVisible?: Maybe<boolean>;
  autoOpenConsole?: Maybe<boolean>;
}

export type StatusKey = "p2p" | "relay" | "connecting" | "offline" | "error";

export interface StatusView {
  key: StatusKey;
  text: string;
  color: string;
}

export interface MountedService {
  name?: Maybe<string>;
  builtin?: Maybe<boolean>;
  url?: Maybe<string>;
  localPort?: Maybe<number>;
  externalPort?: Maybe<number>;
  running?: Maybe<boolean>;
}

export interface ServiceList {
  services?: Maybe<MountedService[]>;
}

export interface ServiceCandidate {
  name?: Maybe<string>;
  localPort?: Maybe<number>;
  kind?: Maybe<string>;
}

export interface DiscoveryResult {
  candidates?: Maybe<ServiceCandidate[]>;
}

// The event "console-progress", sent while cloudcli_start installs the console.
export interface ConsoleProgress {
  step?: Maybe<string>; // "download", "native", "check", "done"
  text?: Maybe<string>;
  elapsedMs?: Maybe<number>; // time since the install began, when this was sent
  percent?: Maybe<number>; // how far the step is, where npm tells it
}
