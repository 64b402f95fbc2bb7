// The panel page's structure and the style rules that carry behaviour, as served by
// `tavelune --serve` (no daemon needed).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startApp, newPage, closeBrowser } from "./harness.mjs";

let app;
before(async () => {
  app = await startApp({ daemon: false });
});
after(async () => {
  await app?.stop();
  await closeBrowser();
});

const IDS = [
  "tabs", "toast", "page-home", "daemon-banner", "btn-install-daemon", "daemon-upgrade-banner", "daemon-cur-ver",
  "daemon-new-ver", "btn-upgrade-daemon", "lamp", "status-text", "status-sub", "btn-connect", "first-pw",
  "first-pw-value", "first-pw-dismiss", "net-name", "net-ip", "net-url", "local-url", "net-traffic", "net-link",
  "cloud-state", "cloud-retry", "admin-user", "admin-pw", "pw-toggle", "qr-box", "qr-canvas", "qr-hint", "qr-gate", "qr-mosaic",
  "home-email", "home-password", "btn-home-login", "link-claim", "page-details", "console-failure", "console-failure-text", "console-failure-retry", "peers-body", "peers-empty",
  "svc-mounted", "svc-candidates", "btn-svc-refresh", "doctor-body", "btn-doctor", "page-settings", "auth-done",
  "auth-email", "btn-logout", "auth-form", "auth-email-input", "auth-password-input", "btn-login", "telemetry-toggle",
  "claude-missing", "provider-list", "provider-auth", "provider-auth-btn", "fda-card", "fda-open", "tcc-warmup-btn",
  "tcc-warmup-state", "autostart-toggle", "tray-visible-toggle", "auto-open-console-toggle", "about-app",
  "about-version",
];

test("before any script runs: every id once, the idle home page, nothing else shown", async () => {
  const page = await newPage(app, { open: false });
  const context = await page.context().browser().newContext({ javaScriptEnabled: false });
  try {
    const p = await context.newPage();
    await p.goto(app.origin + "/");
    const got = await p.evaluate((ids) => {
      const visible = (id) => !document.getElementById(id).classList.contains("hidden");
      const byId = (id) => document.getElementById(id).textContent;
      return {
        counts: ids.map((id) => [id, document.querySelectorAll(`[id="${id}"]`).length]),
        status: byId("status-text"),
        button: byId("btn-connect"),
        lamp: getComputedStyle(document.getElementById("lamp")).backgroundColor,
        values: ["net-name", "net-ip", "net-url", "local-url", "net-traffic", "net-link", "cloud-state", "admin-user"].map(byId),
        hint: byId("qr-hint"),
        shown: ["daemon-banner", "daemon-upgrade-banner", "first-pw", "cloud-retry", "console-failure", "qr-box", "qr-gate", "toast", "page-details", "page-settings"].filter(visible),
        pw: byId("admin-pw"),
        tabs: [...document.querySelectorAll("#tabs .tab")].map((b) => [b.textContent, b.dataset.tab, b.classList.contains("active")]),
        lang: document.documentElement.lang,
        title: document.title,
      };
    }, IDS);
    assert.deepEqual(got.counts.filter(([, n]) => n !== 1), []);
    assert.equal(got.status, "未连接");
    assert.equal(got.button, "连接");
    assert.equal(got.lamp, "rgb(102, 102, 102)");
    assert.deepEqual(got.values, Array(8).fill("—"));
    assert.equal(got.hint, "点「连接」后，此处显示登录二维码。");
    assert.deepEqual(got.shown, []);
    assert.equal(got.pw, "••••••••••");
    assert.deepEqual(got.tabs, [["主页", "home", true], ["控制台", "details", false], ["设置", "settings", false]]);
    assert.equal(got.lang, "zh-CN");
    assert.equal(got.title, "Tavelune");
  } finally {
    await context.close();
  }
});

test("style rules: hidden wins, the pulse, selectable values, wrapping, switch rows", async () => {
  const page = await newPage(app);
  const got = await page.evaluate(async () => {
    const $ = (id) => document.getElementById(id);
    const cs = (el) => getComputedStyle(el);
    const gate = $("qr-gate");
    const hiddenDisplay = cs(gate).display;
    gate.classList.remove("hidden");
    const shownDisplay = cs(gate).display;
    gate.classList.add("pulse");
    const anim = [cs(gate).animationName, cs(gate).animationDuration, cs(gate).animationIterationCount];
    gate.classList.add("hidden");

    const row = document.createElement("tr");
    row.appendChild(document.createElement("td")).textContent = "10.144.0.2";
    $("peers-body").appendChild(row);
    const sel = (el) => cs(el).userSelect || cs(el).webkitUserSelect;
    const selectable = {
      tab: sel(document.querySelector(".tab")),
      heading: sel(document.querySelector("h2")),
      button: sel($("btn-connect")),
      status: sel($("status-text")),
      password: sel($("admin-pw")),
      value: sel($("net-name")),
      cell: sel(row.firstChild),
      doctor: sel($("doctor-body")),
      input: sel($("home-email")),
    };

    $("net-url").textContent = "http://10.144.0.1:3001/api/auth/auto?ticket=" + "A".repeat(400);
    const wraps = document.documentElement.scrollWidth <= window.innerWidth;

    const box = $("autostart-toggle");
    const before = box.checked;
    box.parentElement.click();
    const toggled = box.checked !== before && box.parentElement.tagName === "LABEL";

    const toast = $("toast");
    return {
      hiddenDisplay,
      shownDisplay,
      anim,
      selectable,
      wraps,
      toggled,
      toast: [cs(toast).position, cs(toast).top, cs(toast).zIndex],
      radius: cs(document.documentElement).getPropertyValue("--tvl-radius").trim(),
      accent: cs(document.documentElement).getPropertyValue("--tvl-accent").trim(),
    };
  });
  assert.equal(got.hiddenDisplay, "none");
  assert.equal(got.shownDisplay, "flex");
  assert.deepEqual(got.anim, ["tvl-gate-pulse", "0.9s", "2"]);
  assert.deepEqual(got.selectable, {
    tab: "none",
    heading: "none",
    button: "none",
    status: "none",
    password: "text",
    value: "text",
    cell: "text",
    doctor: "text",
    input: "text",
  });
  assert.equal(got.wraps, true);
  assert.equal(got.toggled, true);
  assert.deepEqual(got.toast, ["fixed", "44px", "1000"]);
  assert.equal(got.radius, "0px");
  assert.equal(got.accent, "#ff6b4a");
});

test("the two brand images share the motif, dark and light", async () => {
  for (const [file, device] of [["motif.svg", "#111"], ["motif-white.svg", "#fff"]]) {
    const res = await fetch(`${app.origin}/brand/${file}`);
    assert.equal(res.status, 200, file);
    const svg = await res.text();
    assert.match(svg, /viewBox="0 0 420 120"/);
    assert.match(svg, new RegExp(`<rect x="30" y="18" width="116" height="76" rx="10" stroke="${device}"`));
    assert.match(svg, new RegExp(`<rect x="306" y="16" width="40" height="80" rx="10" stroke="${device}"`));
    assert.match(svg, /d="M146 56 C200 56 226 56 306 56" stroke="#ff6b4a" stroke-dasharray="9 9"/);
    assert.match(svg, /<circle cx="226" cy="56" r="8" fill="#ff6b4a"/);
  }
});

test("About card: the platform the app was built for and the console version the manager pins", async () => {
  const pinned = JSON.parse(readFileSync(join(ROOT, "resources/app-tools/cloudcli/package.json"), "utf8")).dependencies[
    "@siteboon/claude-code-ui"
  ];
  const platform = { darwin: "macOS", linux: "Linux" }[process.platform] ?? process.platform;
  const html = await (await fetch(app.origin + "/")).text();
  assert.doesNotMatch(html, /%TAVELUNE_|1\.36\.3/);

  const page = await newPage(app);
  const version = await page.evaluate(() => window.__tavelune.getVersion());
  await page.waitForFunction((v) => document.getElementById("about-app").textContent.endsWith(v), version);
  const got = await page.evaluate(() => {
    const card = document.getElementById("about-app").closest(".card");
    return {
      app: document.getElementById("about-app").textContent,
      console: [...card.querySelectorAll("dd")].at(-1).textContent,
      credits: card.querySelector("p").textContent,
    };
  });
  assert.equal(got.app, `Tavelune ${platform} ${version}`);
  assert.equal(got.console, `CloudCLI v${pinned}（claudecodeui）`);
  assert.match(got.credits, new RegExp(`claudecodeui（https://github\\.com/siteboon/claudecodeui，v${pinned.replace(/\./g, "\\.")} tag）。$`));
});
