// The update card: when to look for a new version, the card that offers it, its download with
// progress, the restart into it, and telling the host whether an update waits (the tray's item).
import { desktopErrorCode, host } from "./commands";
import { invoke, listen } from "./host";
import { currentLanguage, text, type TextKey } from "./i18n/catalogue";
import { isBusy, setBootstrap, setFlag, state } from "./state";
import { readStored, UPDATE_CHECK_KEY, writeStored } from "./storage";
import { canShowHome } from "./types";
import { element, focusSoon, setHidden, setI18n } from "./ui";
import { notesFor, UPDATE_CHECK_INTERVAL_MS, UpdateThrottle } from "./update-rules";
import { reconcileHostLanguage } from "./actions/language";
import { showToastText, toastError } from "./toast";
import { compact } from "./compact";

export const OFFICIAL_SERVICE_ORIGIN = "https://quellora.app";
export const UPDATE_CHECK_TIMEOUT_MS = 15_000;
export const UPDATE_PROGRESS_EVENT = "updater-progress";

// ---------------------------------------------------------------- the updater plug-in

export type ProgressEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: Record<string, never> };

export interface UpdateRecord {
  version: string;
  body: string | null;
  date: string | null;
  currentVersion: string;
}

export interface PendingUpdate extends UpdateRecord {
  downloadAndInstall(onEvent: (event: ProgressEvent) => void): Promise<void>;
  close(): Promise<void>;
}

export interface Updater {
  check(options: { target: string; timeout: number }): Promise<PendingUpdate | null>;
}

const pluginUpdater: Updater = {
  async check(options) {
    const answer = (await invoke("plugin:updater|check", options)) as (UpdateRecord & { rid: number }) | null;
    if (!answer) return null;
    const rid = answer.rid;
    return {
      version: answer.version,
      body: answer.body ?? null,
      date: answer.date ?? null,
      currentVersion: answer.currentVersion,
      async downloadAndInstall(onEvent) {
        const stop = await listen(UPDATE_PROGRESS_EVENT, (payload) => {
          const message = payload as { rid?: number } & ProgressEvent;
          if (message && message.rid === rid) onEvent({ event: message.event, data: message.data } as ProgressEvent);
        });
        try {
          await invoke("plugin:updater|download_and_install", { rid });
        } finally {
          stop();
        }
      },
      async close() {
        await invoke("plugin:updater|close", { rid });
      },
    };
  },
};

export const updaterHooks = {
  updater: pluginUpdater as Updater,
  restart: (): Promise<unknown> => invoke("plugin:process|restart", {}),
  now: (): number => Date.now(),
};

// ---------------------------------------------------------------- state

type UpdateState = "available" | "downloading" | "installing" | "restarting" | "installed" | "failed";

const update = {
  pending: null as PendingUpdate | null,
  state: "available" as UpdateState,
  checking: false,
  dismissing: false,
  userRequested: false,
  dismissedVersion: null as string | null,
  throttle: null as UpdateThrottle | null,
  availability: { waiting: null as boolean | null, sending: null as Promise<void> | null, errorShown: false },
  timer: null as ReturnType<typeof setInterval> | null,
};

function throttle(): UpdateThrottle {
  if (!update.throttle)
    update.throttle = new UpdateThrottle(updaterHooks.now, {
      read: () => readStored(UPDATE_CHECK_KEY),
      write: (value) => writeStored(UPDATE_CHECK_KEY, value),
    });
  return update.throttle;
}

function isOfficialService(serverUrl: string | undefined): boolean {
  return (serverUrl ?? "").trim().replace(/\/+$/, "") === OFFICIAL_SERVICE_ORIGIN;
}

// ---------------------------------------------------------------- the card

function setProgress(value: number | null): void {
  const bar = element("update-progress");
  const fill = element("update-progress-bar");
  if (value === null) {
    fill.style.width = "0";
    bar.removeAttribute("aria-valuenow");
    return;
  }
  const rounded = Math.min(100, Math.max(0, Math.round(value)));
  fill.style.width = `${rounded}%`;
  bar.setAttribute("aria-valuenow", String(rounded));
}

function hideProgress(): void {
  setHidden(element("update-progress"), true);
  setProgress(null);
}

export function renderUpdateCard(): void {
  const pending = update.pending;
  if (!pending) return;
  const installing = state.flags.installingUpdate;
  const busy = isBusy() || update.dismissing;
  const card = element("update-card");
  const install = element<HTMLButtonElement>("install-update");
  const later = element<HTMLButtonElement>("update-later");
  install.disabled = busy && !installing;
  if (busy) install.setAttribute("aria-disabled", "true");
  else install.removeAttribute("aria-disabled");
  if (installing) install.setAttribute("aria-busy", "true");
  else install.removeAttribute("aria-busy");
  later.disabled = installing;
  if (update.dismissing) later.setAttribute("aria-busy", "true");
  else later.removeAttribute("aria-busy");
  if (installing || update.dismissing) card.setAttribute("aria-busy", "true");
  else card.removeAttribute("aria-busy");
  const title = element("update-title");
  delete title.dataset.i18n;
  title.textContent = text("updateVersion", { version: pending.version });

  const detail = element("update-detail");
  let detailKey: TextKey | null = null;
  let button: TextKey = "updateRestart";
  if (busy && !installing) detailKey = "updateBusyDetail";
  else {
    switch (update.state) {
      case "available": {
        const notes = notesFor(currentLanguage(), pending.body);
        if (notes) {
          delete detail.dataset.i18n;
          detail.textContent = notes;
        } else detailKey = "updateDefaultDetail";
        break;
      }
      case "downloading":
        detailKey = "verifyingUpdate";
        button = "downloadingUpdate";
        break;
      case "installing":
        detailKey = "installingUpdate";
        button = "downloadingUpdate";
        break;
      case "restarting":
        detailKey = "installingUpdate";
        button = "restarting";
        break;
      case "installed":
        // The new version is on disk; only the restart into it failed.
        detailKey = "updateInstalledDetail";
        button = "restartNow";
        break;
      case "failed":
        detailKey = "updateFailed";
        button = "retryUpdate";
        break;
    }
  }
  if (detailKey) setI18n(detail, detailKey);
  setI18n(install, button);
}

function showCard(): void {
  setHidden(element("update-card"), false);
}

export function revealUpdateCard(): void {
  if (!update.pending) return;
  const settings = document.getElementById("settings-dialog") as HTMLDialogElement | null;
  if (compact.built && state.bootstrap?.platform?.os === "macos" && settings?.open) settings.close();
  const card = element("update-card");
  card.scrollIntoView?.({ block: "nearest" });
  const install = element<HTMLButtonElement>("install-update");
  focusSoon(install.disabled ? element("update-later") : install);
}

export function hideUpdateCard(): void {
  const card = element("update-card");
  setHidden(card, true);
  card.removeAttribute("aria-busy");
  for (const id of ["install-update", "update-later"]) {
    element(id).removeAttribute("aria-busy");
    element(id).removeAttribute("aria-disabled");
  }
  hideProgress();
  update.state = "available";
}

// ---------------------------------------------------------------- availability for the host

export function sendUpdateAvailability(value?: boolean): void {
  const a = update.availability;
  if (value !== undefined) a.waiting = value;
  if (a.waiting === null || a.sending) return;
  a.sending = (async () => {
    while (a.waiting !== null) {
      const sent = a.waiting;
      a.waiting = null;
      try {
        await host.setUpdateAvailable(sent);
        a.errorShown = false;
      } catch (error) {
        if (a.waiting === null) a.waiting = sent;
        if (!a.errorShown) {
          a.errorShown = true;
          toastError(desktopErrorCode(error, "update_failed"));
        }
        return;
      }
    }
  })().finally(() => {
    a.sending = null;
  });
}

// ---------------------------------------------------------------- checking

export async function checkForUpdates(userRequested: boolean): Promise<void> {
  if (userRequested) update.userRequested = true;
  if (state.flags.installingUpdate || update.pending) {
    if (userRequested) revealUpdateCard();
    update.userRequested = false;
    return;
  }
  if (update.checking) {
    if (userRequested) showToastText("checkingUpdates");
    return;
  }
  const bootstrap = state.bootstrap;
  if (!bootstrap) {
    if (userRequested) showToastText("notReady");
    update.userRequested = false;
    return;
  }
  if (!userRequested && !isOfficialService(bootstrap.config?.server_url)) {
    update.userRequested = false;
    return;
  }
  if (bootstrap.platform?.os === "windows") {
    sendUpdateAvailability(false);
    if (userRequested) showToastText("windowsUpdateFromWebsite");
    update.userRequested = false;
    return;
  }
  if (!throttle().admit(userRequested)) {
    update.userRequested = false;
    return;
  }
  update.checking = true;
  if (userRequested) showToastText("checkingUpdates");
  const serverUrl = bootstrap.config?.server_url;
  try {
    const found = await updaterHooks.updater.check({
      target: bootstrap.platform?.update_target ?? "",
      timeout: UPDATE_CHECK_TIMEOUT_MS,
    });
    if (state.bootstrap?.config?.server_url !== serverUrl) {
      if (found) await found.close().catch(() => undefined);
      return;
    }
    const asked = update.userRequested;
    if (!found) {
      sendUpdateAvailability(false);
      if (asked) showToastText("upToDate");
      return;
    }
    if (!asked && found.version === update.dismissedVersion) {
      await found.close().catch(() => undefined);
      sendUpdateAvailability(false);
      return;
    }
    update.pending = found;
    sendUpdateAvailability(true);
    update.state = "available";
    renderUpdateCard();
    showCard();
    if (asked) revealUpdateCard();
  } catch {
    if (update.userRequested) showToastText("updateCheckFailed");
  } finally {
    update.checking = false;
    update.userRequested = false;
  }
}

// ---------------------------------------------------------------- installing

function rerenderPage(): void {
  if (state.bootstrap) setBootstrap(state.bootstrap, { preserveSettingsDraft: true });
  renderUpdateCard();
}

export async function installUpdate(): Promise<void> {
  const pending = update.pending;
  if (!pending || isBusy()) return;
  // After an install whose restart failed, the new version is already on disk: only restart.
  if (update.state === "installed") {
    await restartIntoUpdate();
    return;
  }
  setFlag("installingUpdate", true);
  rerenderPage();
  setHidden(element("update-progress"), false);
  setProgress(null);
  update.state = "downloading";
  renderUpdateCard();
  let total = 0;
  let received = 0;
  try {
    await pending.downloadAndInstall((message) => {
      switch (message.event) {
        case "Started":
          total = message.data?.contentLength ?? 0;
          setProgress(total > 0 ? 0 : null);
          update.state = "downloading";
          break;
        case "Progress":
          received += message.data.chunkLength;
          if (total > 0) setProgress((received / total) * 100);
          break;
        case "Finished":
          setProgress(100);
          update.state = "installing";
          break;
      }
      renderUpdateCard();
    });
  } catch {
    failInstall();
    return;
  }
  await restartIntoUpdate();
}

async function restartIntoUpdate(): Promise<void> {
  setFlag("installingUpdate", true);
  update.state = "restarting";
  renderUpdateCard();
  try {
    await updaterHooks.restart();
  } catch (error) {
    // The update is installed; the host could not restart into it. Say so, and keep offering
    // the restart rather than calling the update a failure.
    update.state = "installed";
    setFlag("installingUpdate", false);
    rerenderPage();
    hideProgress();
    toastError(desktopErrorCode(error, "relay_stop_failed"));
    focusSoon(element("install-update"));
    void reconcileHostLanguage();
  }
}

function failInstall(): void {
  update.state = "failed";
  setFlag("installingUpdate", false);
  if (state.bootstrap) rerenderPage();
  else renderUpdateCard();
  hideProgress();
  showToastText("updateFailed");
  focusSoon(element("install-update"));
  void reconcileHostLanguage();
}

// ---------------------------------------------------------------- dismissing

export async function dismissUpdate(): Promise<void> {
  const pending = update.pending;
  if (!pending || state.flags.installingUpdate || update.dismissing) return;
  update.dismissing = true;
  renderUpdateCard();
  try {
    await pending.close();
    if (update.pending !== pending) return;
    update.dismissedVersion = pending.version;
    update.pending = null;
    sendUpdateAvailability(false);
    hideUpdateCard();
    const home = canShowHome(state.bootstrap);
    focusSoon(element(home ? "status-card" : "login-button"));
  } catch {
    showToastText("updateFailed");
  } finally {
    update.dismissing = false;
    if (update.pending) {
      renderUpdateCard();
      focusSoon(element("update-later"));
    }
  }
}

// An instance switch forgets a pending update: the next one comes from the new service's rules.
export function forgetPendingUpdate(): void {
  const pending = update.pending;
  update.pending = null;
  if (pending) void pending.close().catch(() => undefined);
  hideUpdateCard();
  sendUpdateAvailability(false);
}

// ---------------------------------------------------------------- wiring

export function attachUpdateCard(): void {
  element("install-update").setAttribute("aria-describedby", "update-detail");
  element("install-update").addEventListener("click", () => void installUpdate());
  element("update-later").addEventListener("click", () => void dismissUpdate());
  // The compact layout's "Check for updates" link is built later, with the first bootstrap.
  document.addEventListener("click", (event) => {
    if ((event.target as HTMLElement | null)?.closest?.("#warm-check-updates")) void checkForUpdates(true);
  });
  window.addEventListener("focus", () => {
    sendUpdateAvailability();
    void checkForUpdates(false);
  });
  window.addEventListener("online", () => sendUpdateAvailability());
  if (update.timer === null) update.timer = setInterval(() => void checkForUpdates(false), UPDATE_CHECK_INTERVAL_MS);
}

// Re-renders after anything that changes the busy state or the language.
export function refreshUpdateCard(): void {
  if (update.pending) renderUpdateCard();
}

// For the page tests: the module's state, reset between cases.
export function resetUpdateState(): void {
  update.pending = null;
  update.state = "available";
  update.checking = false;
  update.dismissing = false;
  update.userRequested = false;
  update.dismissedVersion = null;
  update.throttle = null;
  update.availability = { waiting: null, sending: null, errorShown: false };
}
