import { expect, it } from "vitest";
import { platformLabel } from "../platform";
import { aboutAppText, engineVersion } from "./about";

it.each([
  ["darwin", "Tavelune macOS 0.9.19"],
  ["linux", "Tavelune Linux 0.9.19"],
  ["sunos", "Tavelune sunos 0.9.19"],
])("the app line built on %s reads %j", (platform, want) => {
  expect(aboutAppText("0.9.19", platformLabel(platform))).toBe(want);
});

it.each([
  ["2.6.4-8428a89d", "2.6.4-8428a89d"],
  ["2.4.5-standin", "2.4.5-standin"],
  ["10.0", "10.0"],
  ["v2.6.4", null],
  ["2.x", null],
  ["/usr/local/bin/easytier-core", null],
  [null, null],
])("engine version of %j is %j", (binary, want) => {
  expect(engineVersion(binary)).toBe(want);
});
