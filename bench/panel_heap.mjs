// What the panel keeps across connect cycles: the real `tavelune --serve` with the stand-in daemon
// and console, the panel in Chromium, and for each cycle a tray connect (a phone joins), a minute
// connected with a click on each tab, a tray disconnect. After each cycle a full garbage collection, then the JS heap in
// use, DOM nodes and event listeners. A panel that keeps something per cycle climbs here.
// Prints figures; asserts nothing.
//   node bench/panel_heap.mjs [CYCLES=6] [CONNECTED_SECONDS=60]
import { startApp, newPage, daemonControl, closeBrowser } from "../tests/e2e/harness.mjs";

const CYCLES = Number(process.argv[2] ?? 6);
const CONNECTED_MS = Number(process.argv[3] ?? 60) * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PHONE = { name: "phone", virtualIp: "10.144.0.2", afterMs: 4000 };

const app = await startApp({ env: { TAVELUNE_CONSOLE_PORT: String(30000 + (process.pid % 20000)) } });
try {
  await daemonControl(app, { network: null, autoPeer: PHONE });
  const page = await newPage(app);
  await page.waitForFunction(() => document.getElementById("status-text")?.textContent === "未连接");
  const cdp = await page.context().newCDPSession(page);
  const measure = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = await cdp.send("Runtime.getHeapUsage");
    const dom = await cdp.send("Memory.getDOMCounters");
    return { heapKB: Math.round(heap.usedSize / 1024), nodes: dom.nodes, listeners: dom.jsEventListeners };
  };
  const row = (label, m) =>
    console.log(`${label.padEnd(8)} ${String(m.heapKB).padStart(9)} ${String(m.nodes).padStart(7)} ${String(m.listeners).padStart(10)}`);
  console.log(`${"cycle".padEnd(8)} ${"heap_KB".padStart(9)} ${"nodes".padStart(7)} ${"listeners".padStart(10)}`);
  await sleep(5000);
  const first = await measure();
  row("start", first);
  let last = first;
  for (let c = 1; c <= CYCLES; c++) {
    await daemonControl(app, { network: { name: "tavelune-demo", virtualIp: "10.144.0.1", deviceId: "standin-7f3a9c21", authBound: false } });
    await app.trayAction("connect");
    await page.waitForFunction(() => document.getElementById("status-text")?.textContent !== "未连接", null, { timeout: 30000 });
    // The three tabs in turn, as the soak clicks them, then the rest of the minute on the home tab.
    for (const tab of ["details", "settings", "home"]) {
      await page.click(`#tabs [data-tab="${tab}"]`);
      await sleep(Math.min(5000, CONNECTED_MS / 4));
    }
    await sleep(Math.max(0, CONNECTED_MS - 3 * Math.min(5000, CONNECTED_MS / 4)));
    await app.trayAction("disconnect");
    await page.waitForFunction(() => document.getElementById("status-text")?.textContent === "未连接", null, { timeout: 30000 });
    await sleep(5000);
    last = await measure();
    row(String(c), last);
  }
  console.log(
    `after ${CYCLES} cycles: heap ${last.heapKB - first.heapKB} KB, nodes ${last.nodes - first.nodes}, listeners ${last.listeners - first.listeners}`,
  );
  if (page.errors.length) console.log(`page errors: ${page.errors.join(" | ")}`);
} finally {
  await app.call("cloudcli_stop").catch(() => {});
  await app.stop();
  await closeBrowser();
}
