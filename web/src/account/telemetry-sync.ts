// Saving the telemetry switch to the account, for the settings tab.
import { state } from "../state";
import { updateMetadata } from "./client";

// "signed-out" without a call when nobody is signed in; rejects with the service's error.
export async function saveTelemetryOptIn(enabled: boolean): Promise<"saved" | "signed-out"> {
  if (state.signedInEmail === null) return "signed-out";
  await updateMetadata({ telemetry_opt_in: enabled });
  return "saved";
}
