// The services card: mounted services with their 卸载 buttons, mountable candidates with 挂载.
import { invoke } from "../bridge";
import { $ } from "../dom";
import { reasonOf } from "../format";
import { showToast } from "../toast";
import type { DiscoveryResult, MountedService, ServiceCandidate, ServiceList } from "../types";
import { mountableCandidates, mountedRow, NO_CANDIDATES, NO_SERVICES, serviceLabel, servicesOf } from "./views";

// Refreshes overlap (the 4 s timer, the button, a mount's own refresh). One that started before
// the newest one already drawn is dropped, so a slow answer never brings back an older list.
let started = 0;
let drawn = 0;

// What each list shows now; an unchanged list is not rebuilt, so a button is never swapped out
// from under the pointer between two timer ticks.
let mountedKey = "";
let candidatesKey = "";

function muted(text: string): HTMLParagraphElement {
  const p = document.createElement("p");
  p.className = "muted";
  p.textContent = text;
  return p;
}

interface RowButton {
  text: string;
  link: boolean;
  onClick: (btn: HTMLButtonElement) => void;
}

function row(text: string, button: RowButton | null): HTMLDivElement {
  const div = document.createElement("div");
  div.className = "row svc-row";
  const label = document.createElement("span");
  label.className = "svc-text";
  label.textContent = text;
  div.append(label);
  if (button !== null) {
    const btn = document.createElement("button");
    if (button.link) btn.className = "link";
    btn.textContent = button.text;
    btn.addEventListener("click", () => button.onClick(btn));
    div.append(btn);
  }
  return div;
}

function drawMounted(services: MountedService[]): void {
  const rows = services.map(mountedRow);
  const key = JSON.stringify(["list", rows, services.map((s) => s.localPort)]);
  if (key === mountedKey) return;
  mountedKey = key;
  const el = $("svc-mounted");
  if (rows.length === 0) {
    el.replaceChildren(muted(NO_SERVICES));
    return;
  }
  el.replaceChildren(
    ...rows.map((r, i) => {
      const port = services[i].localPort;
      return row(r.text, r.unmountable ? { text: "卸载", link: true, onClick: (btn) => void unmount(port, btn) } : null);
    }),
  );
}

function drawCandidates(candidates: ServiceCandidate[]): void {
  const key = JSON.stringify(candidates.map((c) => [c.name, c.localPort]));
  if (key === candidatesKey) return;
  candidatesKey = key;
  const el = $("svc-candidates");
  if (candidates.length === 0) {
    el.replaceChildren(muted(NO_CANDIDATES));
    return;
  }
  el.replaceChildren(
    ...candidates.map((c) =>
      row(serviceLabel(c.name, c.localPort), { text: "挂载", link: false, onClick: (btn) => void mount(c, btn) }),
    ),
  );
}

function drawFailure(reason: string): void {
  mountedKey = "failure";
  $("svc-mounted").replaceChildren(muted("服务列表获取失败：" + reason));
}

export async function refreshServices(): Promise<void> {
  const seq = ++started;
  const [list, found] = await Promise.allSettled([
    invoke<ServiceList>("daemon_services", {}),
    invoke<DiscoveryResult>("daemon_services_discover", {}),
  ]);
  if (seq < drawn) return;
  drawn = seq;
  if (list.status === "rejected") return drawFailure(reasonOf(list.reason));
  if (found.status === "rejected") return drawFailure(reasonOf(found.reason));
  drawMounted(servicesOf(list.value?.services));
  drawCandidates(mountableCandidates(found.value?.candidates));
}

async function mount(c: ServiceCandidate, btn: HTMLButtonElement): Promise<void> {
  btn.disabled = true;
  try {
    await invoke("daemon_service_mount", { name: c.name ?? "", localPort: c.localPort, externalPort: null });
    showToast(`已挂载 ${serviceLabel(c.name, c.localPort)}，手机可访问 :${String(c.localPort ?? "")}`);
  } catch (e) {
    showToast("挂载失败：" + reasonOf(e));
  }
  btn.disabled = false;
  await refreshServices();
}

async function unmount(localPort: unknown, btn: HTMLButtonElement): Promise<void> {
  btn.disabled = true;
  try {
    await invoke("daemon_service_unmount", { localPort });
    showToast("已卸载");
  } catch (e) {
    showToast("卸载失败：" + reasonOf(e));
  }
  btn.disabled = false;
  await refreshServices();
}
