// Placeholder until account sign-in lands: nobody is ever signed in, so there is nothing to save.
export async function saveTelemetryOptIn(_enabled: boolean): Promise<"saved" | "signed-out"> {
  return "signed-out";
}
