// The two sign-in forms (settings card and home-page gate), sign-out and the claim link.
import { openUrl } from "../bridge";
import { $, hide, setDisabled, setText } from "../dom";
import { refreshDaemon } from "../refresh";
import { state } from "../state";
import { showToast } from "../toast";
import { CLAIM_PAGE_ADDRESS } from "./config";
import { MSG, messageOf, signedInGate, signedInSettings, signInFailed } from "./messages";
import { renderTelemetrySwitch } from "../settings/telemetry";
import { renderAccountCard } from "./render";
import { signInFlow, signOutFlow } from "./session";

interface SignInForm {
  email: string;
  password: string;
  button: string;
  // What the form shows once signed in.
  onSignedIn(email: string): void;
}

const SETTINGS_FORM: SignInForm = {
  email: "auth-email-input",
  password: "auth-password-input",
  button: "btn-login",
  onSignedIn: (email) => showToast(signedInSettings(email)),
};

const GATE_FORM: SignInForm = {
  email: "home-email",
  password: "home-password",
  button: "btn-home-login",
  onSignedIn: (email) => {
    hide($("qr-gate"));
    showToast(signedInGate(email));
  },
};

const submitting = new Set<SignInForm>();

export async function submitSignIn(form: SignInForm): Promise<void> {
  // Enter while the button is disabled must not start a second sign-in.
  if (submitting.has(form)) return;
  const email = $<HTMLInputElement>(form.email).value.trim();
  const password = $<HTMLInputElement>(form.password).value;
  if (email === "" || password === "") {
    showToast(MSG.enterCredentials);
    return;
  }
  const button = $<HTMLButtonElement>(form.button);
  submitting.add(form);
  setDisabled(button, true);
  setText(button, MSG.signingIn);
  try {
    await signInFlow(email, password);
    form.onSignedIn(state.signedInEmail ?? email);
  } catch (e) {
    showToast(signInFailed(messageOf(e)));
  } finally {
    submitting.delete(form);
    setDisabled(button, false);
    setText(button, MSG.signIn);
    renderAccountCard();
    renderTelemetrySwitch();
  }
}

async function onSignOut(): Promise<void> {
  await signOutFlow();
  showToast(MSG.signedOut);
  renderAccountCard();
  renderTelemetrySwitch();
  await refreshDaemon();
}

function bindForm(form: SignInForm): void {
  $(form.button).addEventListener("click", () => void submitSignIn(form));
  // Enter submits from the password field only; the e-mail field does not react to it.
  $(form.password).addEventListener("keydown", (ev) => {
    if (ev.key === "Enter" && !ev.isComposing) void submitSignIn(form);
  });
}

export function bindFormHandlers(): void {
  bindForm(SETTINGS_FORM);
  bindForm(GATE_FORM);
  $("btn-logout").addEventListener("click", () => void onSignOut());
  $("link-claim").addEventListener("click", () => {
    openUrl(CLAIM_PAGE_ADDRESS).catch(() => {});
  });
}
