import { expect, it } from "vitest";
import { engineVersion } from "./about";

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
