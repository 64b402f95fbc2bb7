// Every console start the panel makes (connect, auto-start, retry) goes through here, so that the
// failure of the last one stays in the panel's state until the next one begins.
import { reasonOf } from "./format";
import { startConsole } from "./install-progress";
import { consoleUp } from "./console-start-view";
import { state } from "./state";
import type { ConsoleStartResult } from "./types";

export async function attemptConsoleStart(auto: boolean): Promise<ConsoleStartResult> {
  state.consoleFailure = null;
  try {
    return await startConsole();
  } catch (e) {
    state.consoleFailure = { reason: reasonOf(e), auto };
    throw e;
  }
}

// After a console refresh: a console found running and set up (started from elsewhere, or come up
// after all) ends the failure, so it does not come back should that console stop later.
export function forgetFailureOfRunningConsole(): void {
  if (state.consoleFailure !== null && consoleUp(state.consoleStatus)) state.consoleFailure = null;
}
