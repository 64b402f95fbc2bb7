import { describe, expect, it } from "vitest";
import discover from "../../../tests/fixtures/daemon/discover.json";
import doctor from "../../../tests/fixtures/daemon/doctor.json";
import services from "../../../tests/fixtures/daemon/services.json";
import statusP2p from "../../../tests/fixtures/daemon/status-p2p.json";
import { doctorText, mountableCandidates, mountedRow, peerCells, serviceLabel } from "./views";

describe("serviceLabel", () => {
  it.each([
    ["localhost:5173", 5173, "网页服务 · 5173"],
    ["127.0.0.1:8888", 8888, "网页服务 · 8888"],
    ["Jupyter", 8888, "Jupyter"],
    ["localhost:5173", 5174, "localhost:5173"],
    ["localhost:15173", 5173, "localhost:15173"],
    ["5173", 5173, "5173"],
    ["<b>x</b>:80", 80, "网页服务 · 80"],
    [null, 80, ""],
  ])("%s on %s reads %s", (name, port, want) => {
    expect(serviceLabel(name, port)).toBe(want);
  });
});

describe("mountedRow", () => {
  it.each([
    ["built-in, no button", services.services[0], { text: "CloudCLI · http://10.144.0.1:3001（内建）", unmountable: false }],
    ["mounted, not yet published", services.services[1], { text: "网页服务 · 8000 · 127.0.0.1:8000 → :18000（待生效）", unmountable: true }],
    [
      "built-in without url",
      { name: "CloudCLI", builtin: true, url: null, localPort: 3001, running: false },
      { text: "CloudCLI · （内建）", unmountable: false },
    ],
    [
      "mounted and running",
      { name: "localhost:5173", builtin: false, url: "http://10.144.0.1:5173", localPort: 5173, externalPort: 5173, running: true },
      { text: "网页服务 · 5173 · 127.0.0.1:5173 → http://10.144.0.1:5173", unmountable: true },
    ],
    [
      "no url and not running: external port, pending",
      { name: "Jupyter", builtin: false, localPort: 8888, externalPort: 18888, running: false },
      { text: "Jupyter · 127.0.0.1:8888 → :18888（待生效）", unmountable: true },
    ],
    [
      "running missing counts as pending",
      { name: "api", localPort: 8000, externalPort: 8000, url: "http://10.144.0.1:8000" },
      { text: "api · 127.0.0.1:8000 → http://10.144.0.1:8000（待生效）", unmountable: true },
    ],
  ])("%s", (_, service, want) => {
    expect(mountedRow(service)).toEqual(want);
  });
});

describe("mountableCandidates", () => {
  it("keeps web page services only, and survives a malformed answer", () => {
    const list = [
      { name: "a", localPort: 1, kind: "website" },
      { name: "b", localPort: 2, kind: null },
      { name: "c", localPort: 3 },
      { name: "d", localPort: 4, kind: "" },
      { name: "e", localPort: 5, kind: "database" },
      { name: "f", localPort: 6, kind: "Website" },
      null,
      "g",
    ];
    expect(mountableCandidates(list).map((c) => c.name)).toEqual(["a", "b", "c", "d"]);
    expect(mountableCandidates(discover.candidates).map((c) => c.name)).toEqual(["Jupyter", "localhost:5173"]);
    expect(mountableCandidates(null)).toEqual([]);
    expect(mountableCandidates({ name: "x" })).toEqual([]);
  });
});

describe("doctorText", () => {
  it("reads 尚未检测。 without a report", () => {
    expect(doctorText(null)).toBe("尚未检测。");
  });

  it("lists the engine, then one line per relay, unreachable ones as 不可达", () => {
    expect(doctorText(doctor)).toBe(
      [
        "EasyTier 二进制：2.4.5-standin",
        "组网进程：未运行",
        "",
        "中继实测延迟：",
        "  Hong Kong relay-hk.example.net：38 ms",
        "  Tokyo relay-tyo.example.net：61 ms",
        "  Frankfurt relay-fra.example.net：不可达",
      ].join("\n"),
    );
    const noLatency = { ...doctor, easytierRunning: true, relays: [{ region: "Tokyo", host: "relay-tyo.example.net" }] };
    expect(doctorText(noLatency)).toBe(
      "EasyTier 二进制：2.4.5-standin\n组网进程：运行中\n\n中继实测延迟：\n  Tokyo relay-tyo.example.net：不可达",
    );
  });

  it("reads 未运行 and ends after the heading when there are no relays", () => {
    expect(doctorText({ easytierBinary: "missing", easytierRunning: false, relays: [] })).toBe(
      "EasyTier 二进制：missing\n组网进程：未运行\n\n中继实测延迟：",
    );
    expect(doctorText({})).toBe("EasyTier 二进制：\n组网进程：未运行\n\n中继实测延迟：");
  });
});

describe("peerCells", () => {
  it.each([
    [statusP2p.peers[0], ["10.144.0.2", "iPhone", "p2p", "12 ms"]],
    [{ ipv4: "10.144.0.3", hostname: "", pathType: "relay", latMs: 0 }, ["10.144.0.3", "-", "relay", "0 ms"]],
    [{ ipv4: "10.144.0.4", hostname: null, pathType: "relay", latMs: "n/a" }, ["10.144.0.4", "-", "relay", "n/a"]],
    [{ ipv4: "10.144.0.5", pathType: "relay" }, ["10.144.0.5", "-", "relay", "-"]],
  ])("%j", (peer, want) => {
    expect(peerCells(peer)).toEqual(want);
  });
});
