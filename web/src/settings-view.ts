// Settings: the settings dialog and launch at login, the lock-prevention switch, the working
// folder, Documents access and the file-access warning, signing out and the public pages.
// Every switch shows what the host answered, never what was clicked.
import { desktopErrorCode, host } from "./commands";
import { currentLanguage, text } from "./i18n/catalogue";
import { saveConfig } from "./agents-view";
import { compact, refreshCompactSettings } from "./compact";
import { clearFieldErrors, showFieldError } from "./field-errors";
import { applyBootstrap, reloadBootstrap } from "./actions/bootstrap";
import { showToastText, toastError, toastFailure } from "./toast";
import { isBusy, setFlag, setPairingPhase, state } from "./state";
import { canShowHome, type Bootstrap, type KeepAwakeStatus } from "./types";
import { element, focusSoon, openDialog, setHidden, setI18n } from "./ui";

// Parts of other views that signing out must reach; those views set them when they load.
export const accountHooks = {
  // Stops any running pairing flow; settles once a running client pairing is withdrawn at the
  // service, so that the service keeps no live pairing for a computer that signed out.
  abandonPairing: (): Promise<void> => {
    state.pairing.mode = null;
    setPairingPhase("idle");
    return Promise.resolve();
  },
  forgetClients: (): void => undefined,
  reloadClients: (): Promise<unknown> => Promise.resolve(),
};

// ---------------------------------------------------------------- settings dialog

let opener: HTMLElement | null = null;

export function openSettings(from: HTMLElement | null): void {
  const dialog = element<HTMLDialogElement>("settings-dialog");
  setHidden(element("settings-runtime"), !state.bootstrap);
  const launch = element<HTMLInputElement>("launch-at-login");
  if (state.bootstrap) launch.checked = state.bootstrap.launch_at_login === true;
  opener = from;
  openDialog(dialog);
}

function closeSettings(): void {
  const dialog = element<HTMLDialogElement>("settings-dialog");
  if (dialog.open) dialog.close();
}

function queuedCancellations(): boolean {
  return state.flags.browserPairingCancellationInFlight;
}

export async function saveLaunchAtLogin(enabled: boolean, compactSwitch: boolean): Promise<void> {
  const f = state.flags;
  if (!state.bootstrap || f.settingsSaveInFlight || f.languageSwitchInFlight || f.configSaveInFlight ||
    f.relayStartInFlight || f.workspacePickerInFlight || f.nativeLanguageReconciliationInFlight !== null ||
    queuedCancellations() || f.agentActionInFlight !== null || f.installingUpdate) {
    refreshCompactSettings();
    return;
  }
  setFlag("settingsSaveInFlight", true);
  const form = element("settings-form");
  const checkbox = element<HTMLInputElement>("launch-at-login");
  const save = element<HTMLButtonElement>("save-settings");
  form.setAttribute("aria-busy", "true");
  checkbox.disabled = true;
  save.setAttribute("aria-busy", "true");
  setI18n(save, "saving");
  element<HTMLButtonElement>("settings-close").disabled = true;
  element<HTMLButtonElement>("settings-cancel").disabled = true;
  clearFieldErrors();
  refreshCompactSettings();
  try {
    if (enabled !== (state.bootstrap.launch_at_login === true)) {
      const answer = await host.setLaunchAtLogin(enabled);
      if (answer !== enabled) throw new Error("quellora:autostart_failed");
    }
    if (state.bootstrap) state.bootstrap = { ...state.bootstrap, launch_at_login: enabled };
    if (!compactSwitch) closeSettings();
  } catch (error) {
    const code = desktopErrorCode(error, "autostart_failed");
    toastError(code);
    checkbox.checked = state.bootstrap?.launch_at_login === true;
    if (!compactSwitch) {
      showFieldError(code);
      focusSoon(code === "autostart_failed" ? checkbox : save);
    }
  } finally {
    setFlag("settingsSaveInFlight", false);
    form.removeAttribute("aria-busy");
    checkbox.disabled = false;
    save.removeAttribute("aria-busy");
    setI18n(save, "save");
    element<HTMLButtonElement>("settings-close").disabled = false;
    element<HTMLButtonElement>("settings-cancel").disabled = false;
    refreshCompactSettings();
  }
}

// ---------------------------------------------------------------- keep-awake lock prevention

export const keepAwake = {
  status: null as KeepAwakeStatus | null,
  saving: false,
  revision: 0,
};

function onMac(): boolean {
  return state.bootstrap?.platform?.os === "macos";
}

export async function readKeepAwake(): Promise<void> {
  if (!onMac() || keepAwake.saving) return;
  const revision = ++keepAwake.revision;
  try {
    const status = await host.getKeepAwakeStatus();
    if (revision === keepAwake.revision && !keepAwake.saving) keepAwake.status = status;
  } catch (error) {
    toastFailure(error, "keep_awake_failed");
  } finally {
    refreshCompactSettings();
  }
}

export async function setPreventLock(enabled: boolean): Promise<void> {
  if (keepAwake.saving || keepAwake.status?.supported !== true) {
    refreshCompactSettings();
    return;
  }
  keepAwake.saving = true;
  keepAwake.revision += 1;
  refreshCompactSettings();
  try {
    const status = await host.setPreventAutomaticLock(enabled);
    keepAwake.status = status;
    if (status?.error === true) toastError("keep_awake_failed");
  } catch (error) {
    toastFailure(error, "keep_awake_failed");
  } finally {
    keepAwake.saving = false;
    refreshCompactSettings();
    void readKeepAwake();
  }
}

// The compact prevent-lock row: the switch follows the last answered status.
export function renderPreventLock(): void {
  const row = document.getElementById("warm-prevent-lock");
  if (!row || !state.bootstrap) return;
  setHidden(row, !onMac());
  const status = keepAwake.status;
  const toggle = element<HTMLInputElement>("warm-prevent-lock-switch");
  toggle.disabled = keepAwake.saving || status?.supported !== true;
  toggle.checked = status?.prevent_lock === true;
  const label = element("warm-prevent-lock-label");
  if (status?.lock_prevention_stopping) setI18n(label, "preventLockStopping");
  else if (status?.prevent_lock && status.error === true && !status.lock_prevention_active) setI18n(label, "preventLockUnavailable");
  else setI18n(label, "preventLockTitle");
}

// ---------------------------------------------------------------- working folder

// The last three parts of a long path, with the path's own separator.
export function workspaceLabel(path: string): string {
  const separator = path.includes("\\") ? "\\" : "/";
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  if (parts.length <= 3) return path;
  return ["…", ...parts.slice(-3)].join(separator);
}

export function renderWorkspace(bootstrap: Bootstrap): void {
  const path = (bootstrap.config?.workspace ?? "").trim();
  const target = element("workspace-path");
  if (path) {
    delete target.dataset.i18n;
    target.textContent = workspaceLabel(path);
    target.title = path;
  } else {
    setI18n(target, "noFolder");
    target.removeAttribute("title");
  }
}

export async function chooseWorkingFolder(): Promise<void> {
  if (!state.bootstrap || isBusy()) return;
  const config = { ...state.bootstrap.config };
  const language = currentLanguage();
  const row = element("choose-workspace");
  row.setAttribute("aria-busy", "true");
  clearFieldErrors();
  setFlag("workspacePickerInFlight", true);
  let picked: string | null = null;
  try {
    picked = await host.selectWorkspace(config.workspace ?? "", language);
  } catch (error) {
    const code = desktopErrorCode(error, "workspace_picker_failed");
    toastError(code);
    showFieldError(code, "choose-workspace");
  } finally {
    row.removeAttribute("aria-busy");
    setFlag("workspacePickerInFlight", false);
  }
  if (typeof picked === "string" && picked !== "") await saveConfig({ ...config, workspace: picked });
}

// ---------------------------------------------------------------- Documents access

function documentsAccessAllowed(): boolean {
  return !!state.bootstrap && onMac() && canShowHome(state.bootstrap) && !state.flags.installingUpdate;
}

function openDocumentsDialog(): void {
  const dialog = element<HTMLDialogElement>("workspace-access-dialog");
  if (!documentsAccessAllowed() || dialog.open) return;
  openDialog(dialog);
  focusSoon(element("workspace-access-continue"));
}

export async function requestDocumentsAccess(): Promise<void> {
  if (!documentsAccessAllowed() || state.flags.folderAccessRequestInFlight) return;
  const dialog = element<HTMLDialogElement>("workspace-access-dialog");
  const proceed = element<HTMLButtonElement>("workspace-access-continue");
  const later = element<HTMLButtonElement>("workspace-access-later");
  const entry = element<HTMLButtonElement>("prepare-task-files");
  setFlag("folderAccessRequestInFlight", true);
  dialog.setAttribute("aria-busy", "true");
  proceed.setAttribute("aria-busy", "true");
  setI18n(proceed, "requestingFolderAccess");
  later.disabled = true;
  entry.disabled = true;
  try {
    const ready = await host.requestWorkspaceAccess();
    if (dialog.open) dialog.close();
    showToastText(ready ? "folderAccessReady" : "folderAccessLimited");
  } catch (error) {
    toastFailure(error, "workspace_invalid");
  } finally {
    setFlag("folderAccessRequestInFlight", false);
    dialog.removeAttribute("aria-busy");
    proceed.removeAttribute("aria-busy");
    setI18n(proceed, "continueFolderAccess");
    later.disabled = false;
    entry.disabled = false;
    focusSoon(dialog.open ? proceed : entry);
  }
}

async function retryFileAccess(button: HTMLButtonElement): Promise<void> {
  if (button.disabled) return;
  button.disabled = true;
  try {
    await host.retryFileAccess();
  } catch (error) {
    toastFailure(error, "workspace_invalid");
  } finally {
    button.disabled = false;
  }
}

async function openFileAccessSettings(): Promise<void> {
  try {
    await host.openFileAccessSettings();
  } catch (error) {
    toastFailure(error, "open_web_failed");
  }
}

// ---------------------------------------------------------------- account

export function renderAccountCard(bootstrap: Bootstrap): void {
  const email = (bootstrap.config?.account_email ?? "").trim();
  const target = element("account-email");
  if (email) {
    delete target.dataset.i18n;
    target.textContent = email;
    target.title = email;
  } else {
    setI18n(target, "accountEmailUnavailable");
    target.removeAttribute("title");
  }
  const compactEmail = document.getElementById("minimal-account-email");
  if (compactEmail) {
    compactEmail.textContent = email || text("accountEmailUnavailable");
    if (email) compactEmail.title = email;
    else compactEmail.removeAttribute("title");
  }
  const identity = document.getElementById("moonlight-account-identity");
  if (identity) identity.textContent = email || text("accountEmailUnavailable");
}

// ---------------------------------------------------------------- signing out

export async function signOut(): Promise<void> {
  const f = state.flags;
  if (f.logoutInFlight || f.relayStartInFlight || f.workspacePickerInFlight || f.nativeLanguageReconciliationInFlight !== null ||
    queuedCancellations() || f.agentActionInFlight !== null || f.installingUpdate) return;
  const dialog = element<HTMLDialogElement>("logout-dialog");
  const confirm = element<HTMLButtonElement>("confirm-logout");
  const cancel = element<HTMLButtonElement>("cancel-logout");
  setFlag("logoutInFlight", true);
  confirm.setAttribute("aria-busy", "true");
  setI18n(confirm, "signingOut");
  cancel.disabled = true;
  try {
    await accountHooks.abandonPairing();
    const eventsBefore = state.relayEvents;
    const answer = await host.logout();
    accountHooks.forgetClients();
    applyBootstrap(answer, eventsBefore);
    if (dialog.open) dialog.close();
    showToastText("signedOut");
    focusSoon(element("login-button"));
  } catch (error) {
    const code = desktopErrorCode(error, "sign_out_failed");
    await reloadBootstrap().catch(() => false);
    if (!canShowHome(state.bootstrap)) {
      accountHooks.forgetClients();
      if (dialog.open) dialog.close();
      focusSoon(element("login-button"));
    } else {
      await accountHooks.reloadClients().catch(() => undefined);
    }
    toastError(code);
  } finally {
    confirm.removeAttribute("aria-busy");
    setI18n(confirm, "signOut");
    cancel.disabled = false;
    setFlag("logoutInFlight", false);
    if (dialog.open) focusSoon(confirm);
  }
}

// ---------------------------------------------------------------- public pages

async function showPublicPage(destination: "changelog" | "privacy" | "terms", button: HTMLButtonElement): Promise<void> {
  if (button.disabled) return;
  button.disabled = true;
  button.setAttribute("aria-busy", "true");
  try {
    await host.openPublicPage(destination, currentLanguage());
  } catch (error) {
    toastFailure(error, "open_web_failed");
  } finally {
    button.disabled = false;
    button.removeAttribute("aria-busy");
    button.focus();
  }
}

// ---------------------------------------------------------------- input

function on(id: string, listener: (target: HTMLButtonElement) => void): void {
  const target = document.getElementById(id) as HTMLButtonElement | null;
  target?.addEventListener("click", () => listener(target));
}

let attached = false;

export function attachSettingsHandlers(): void {
  if (attached) return;
  attached = true;
  const dialog = element<HTMLDialogElement>("settings-dialog");
  dialog.addEventListener("cancel", (event) => {
    if (state.flags.settingsSaveInFlight) event.preventDefault();
  });
  dialog.addEventListener("close", () => {
    if (state.bootstrap) element<HTMLInputElement>("launch-at-login").checked = state.bootstrap.launch_at_login === true;
    if (opener?.isConnected) focusSoon(opener);
    opener = null;
  });
  on("save-settings", () => void saveLaunchAtLogin(element<HTMLInputElement>("launch-at-login").checked, false));
  on("choose-workspace", () => void chooseWorkingFolder());
  on("prepare-task-files", () => {
    if (compact.built) void requestDocumentsAccess();
    else openDocumentsDialog();
  });
  on("workspace-access-continue", () => void requestDocumentsAccess());
  const documents = element<HTMLDialogElement>("workspace-access-dialog");
  documents.addEventListener("cancel", (event) => {
    if (state.flags.folderAccessRequestInFlight) event.preventDefault();
  });
  documents.addEventListener("close", () => focusSoon(element("prepare-task-files")));
  on("open-file-access-settings", () => void openFileAccessSettings());
  on("retry-file-access", (button) => void retryFileAccess(button));
  on("confirm-logout", () => void signOut());
  element<HTMLDialogElement>("logout-dialog").addEventListener("cancel", (event) => {
    if (state.flags.logoutInFlight) event.preventDefault();
  });
}

// The compact layout's own controls exist only once it is built.
let compactAttached = false;

export function attachCompactSettingsHandlers(): void {
  if (compactAttached || !compact.built) return;
  compactAttached = true;
  const launch = element<HTMLInputElement>("warm-launch-at-login");
  launch.addEventListener("change", () => void saveLaunchAtLogin(launch.checked, true));
  const preventLock = element<HTMLInputElement>("warm-prevent-lock-switch");
  preventLock.addEventListener("change", () => {
    const wanted = preventLock.checked;
    // The switch shows the host's answer, not the click.
    preventLock.checked = keepAwake.status?.prevent_lock === true;
    void setPreventLock(wanted);
  });
  on("warm-changelog", (button) => void showPublicPage("changelog", button));
  on("warm-privacy", (button) => void showPublicPage("privacy", button));
  on("warm-terms", (button) => void showPublicPage("terms", button));
}
