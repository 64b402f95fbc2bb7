// Prints the port of the local account service a build points at (its panel-settings.json),
// or nothing when the build points at a hosted one. For the run and demo scripts.
import { readFileSync } from "node:fs";

try {
  const { ACCOUNT_ENDPOINT } = JSON.parse(readFileSync(process.argv[2], "utf8"));
  const m = /^http:\/\/127\.0\.0\.1:(\d+)\/?$/.exec(ACCOUNT_ENDPOINT ?? "");
  if (m) process.stdout.write(m[1]);
} catch {
  process.stdout.write("54321");
}
