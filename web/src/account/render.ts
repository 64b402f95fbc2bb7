// The settings tab's account card: the signed-in address, or the sign-in form.
import { $, setShown, setText } from "../dom";
import { state } from "../state";

export function renderAccountCard(): void {
  const email = state.signedInEmail;
  setShown($("auth-done"), email !== null);
  setShown($("auth-form"), email === null);
  setText($("auth-email"), email ?? "");
}
