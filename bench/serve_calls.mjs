// Serve mode: call round-trips over loopback HTTP through the real `tavelune --serve`, and a
// tray choice reaching an open event stream. Prints figures; asserts nothing.
//   node bench/serve_calls.mjs        (TAVELUNE_BUILD_DIR=build-x for another build)
import { request } from "node:http";
import { startApp } from "../tests/e2e/harness.mjs";

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const p99 = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length * 0.99)];
const fmt = (ms) => `${ms.toFixed(3)} ms`;

async function timed(n, fn) {
  const t = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await fn(i);
    t.push(performance.now() - t0);
  }
  return t;
}

const app = await startApp();
try {
  const trayArgs = { state: "p2p", statusText: "x", connected: true, daemonOk: true };
  await timed(50, () => app.call("update_tray", trayArgs)); // warm-up
  const ui = await timed(1000, () => app.call("update_tray", trayArgs));
  const pool = await timed(1000, () => app.call("app_settings_get"));
  const daemon = await timed(300, () => app.call("daemon_status"));

  // Event latency: POST /tray/connect until the frame arrives on /events.
  const frames = [];
  let wake = null;
  await new Promise((resolve) => {
    request({ host: "127.0.0.1", port: app.port, path: `/events?token=${app.token}` }, (res) => {
      res.setEncoding("utf8");
      res.on("data", (c) => {
        if (c.includes("event: tray-action")) {
          frames.push(performance.now());
          wake?.();
        }
      });
      resolve();
    }).end();
  });
  const events = await timed(300, async () => {
    const got = new Promise((r) => (wake = r));
    await app.trayAction("connect");
    await got;
  });

  console.log(`update_tray (runs inline)        median ${fmt(median(ui))}  p99 ${fmt(p99(ui))}  (n=1000)`);
  console.log(`app_settings_get (blocking pool) median ${fmt(median(pool))}  p99 ${fmt(p99(pool))}  (n=1000)`);
  console.log(`daemon_status (stand-in daemon)  median ${fmt(median(daemon))}  p99 ${fmt(p99(daemon))}  (n=300)`);
  console.log(`tray choice -> SSE event         median ${fmt(median(events))}  p99 ${fmt(p99(events))}  (n=300)`);
} finally {
  await app.stop();
}
process.exit(0);
