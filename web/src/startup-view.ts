// The loading view's three faces (preparing, still preparing, failed) and the choice of the one
// view on screen.
import { DesktopCommandError, desktopErrorCode, host } from "./commands";
import { errorText, type TextKey } from "./i18n/catalogue";
import { compact } from "./compact";
import { fillDiagnostics } from "./diagnostics-view";
import { state } from "./state";
import { toastError } from "./toast";
import { element, focusSoon, setHidden, setI18n } from "./ui";
import { turnSpinners } from "./spinner";

export const STILL_PREPARING_MS = 4000;

type View = "loading-view" | "login-view" | "home-view";

function platformOf(): string {
  return state.bootstrap?.platform?.os ?? (navigator.platform.includes("Mac") ? "macos" : "windows");
}

export function showView(view: View): void {
  document.body.dataset.platform = platformOf();
  if (view !== "home-view") compact.closeAccount?.();
  for (const id of ["loading-view", "login-view", "home-view"] as const) setHidden(element(id), id !== view);
}

let startupMessageKey: TextKey = "preparing";

export function renderStartupMessage(): void {
  const key: TextKey = state.startupFailure ? "startupFailed" : startupMessageKey === "stillPreparing" ? "stillPreparing" : "preparing";
  setI18n(element("startup-message"), key);
  if (state.startupFailure) fillDiagnostics(errorText(state.startupFailure), state.startupFailureSnapshot);
}

function setStartupMessage(key: TextKey): void {
  startupMessageKey = key;
  setI18n(element("startup-message"), key);
}

export function beginStartupAttempt(): void {
  state.startupAttempt += 1;
  state.revision.invalidate();
  state.startupFailure = null;
  state.startupFailureSnapshot = null;
  const attempt = state.startupAttempt;
  showView("loading-view");
  setHidden(element("startup-spinner"), false);
  turnSpinners();
  const retry = element<HTMLButtonElement>("startup-retry");
  const diagnostics = element<HTMLButtonElement>("startup-diagnostics");
  setHidden(retry, !state.retryRunning);
  setHidden(diagnostics, !state.retryRunning);
  retry.disabled = !state.retryRunning;
  diagnostics.disabled = !state.retryRunning;
  if (state.retryRunning) {
    setI18n(retry, "retryingStartup");
    retry.setAttribute("aria-busy", "true");
  }
  setStartupMessage("preparing");
  setI18n(element("diagnostic-summary"), "diagnosticsPreparing");
  setI18n(element("diagnostic-log"), "diagnosticsPreparingDetail");
  element<HTMLButtonElement>("open-settings").disabled = false;
  setTimeout(() => {
    if (attempt !== state.startupAttempt || state.bootstrap || element("loading-view").classList.contains("is-hidden")) return;
    setStartupMessage("stillPreparing");
    setHidden(retry, false);
    setHidden(diagnostics, false);
    retry.disabled = false;
    diagnostics.disabled = false;
  }, STILL_PREPARING_MS);
}

export function showStartupFailure(error: unknown): void {
  state.startupAttempt += 1;
  const attempt = state.startupAttempt;
  const code = error instanceof DesktopCommandError ? error.code : desktopErrorCode(error, "startup_failed");
  state.startupFailure = code;
  showView("loading-view");
  setHidden(element("startup-spinner"), true);
  const retry = element<HTMLButtonElement>("startup-retry");
  setHidden(retry, false);
  retry.disabled = false;
  setI18n(retry, "retryStartup");
  setHidden(element("startup-diagnostics"), false);
  element<HTMLButtonElement>("startup-diagnostics").disabled = false;
  setI18n(element("startup-message"), "startupFailed");
  element<HTMLButtonElement>("open-settings").disabled = false;
  toastError(code);
  fillDiagnostics(errorText(code), null);
  host.snapshot().then(
    (snapshot) => {
      if (attempt !== state.startupAttempt || !state.startupFailure) return;
      state.startupFailureSnapshot = snapshot;
      fillDiagnostics(errorText(code), snapshot);
    },
    () => undefined,
  );
  focusSoon(retry);
}
