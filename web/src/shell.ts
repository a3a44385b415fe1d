// The page shell: start-up and its three faces, bootstrap requests and the stale-answer rule,
// the view choice, the six host events, and the texts of the current language.
import { DesktopCommandError, desktopErrorCode, host, type DesktopErrorCode } from "./commands";
import { listen } from "./host";
import {
  currentLanguage, diagnosticText, errorText, loadLanguage, setCurrentLanguage, text, type TextKey, type TextValues,
} from "./i18n/catalogue";
import { instanceText, type InstanceTextKey } from "./i18n/instance-texts";
import { directionOf, isSupportedLanguage, labelOf, LANGUAGES, pickStartLanguage, type Language } from "./i18n/languages";
import { isBusy, state } from "./state";
import { LOCALE_KEY, readStored, writeStored } from "./storage";
import { ROOT_TEMPLATE } from "./template";
import { SavedState, Toast } from "./toast";
import { canShowHome, type Bootstrap, type RelaySnapshot } from "./types";
import { element, focusSoon, openDialog, setHidden } from "./ui";
import { checkAgents, refreshAgentControls, renderAgentChoice } from "./agents-view";
import { buildCompactLayout, compact, compactHooks, refreshCompactSettings, showScreen, openSettingsSection } from "./compact";
import { closeDiagnostics, fillDiagnostics, openDiagnostics as showDiagnosticsDialog } from "./diagnostics-view";
import { openFeedback } from "./feedback-dialog";
import { retranslateFieldErrors } from "./field-errors";
import { attachHomeHandlers, phaseKeys, renderCompactHome, renderStatusDetails, statusHooks, waitingForFirstClient } from "./home-view";
import {
  accountHooks, attachCompactSettingsHandlers, attachSettingsHandlers, openSettings, readKeepAwake, renderPreventLock,
  renderWorkspace,
} from "./settings-view";
import { attachUpdateCard, checkForUpdates, refreshUpdateCard } from "./update";
import { forgetClientList, loadClientList, renderClientList } from "./client-list";
import { instanceHooks, renderInstanceEntry } from "./instance-dialog";
import {
  abandonPairing, cancelPairing, forgetPairingOrigins, pairingHooks, startDesktopSignIn, startPairingFlow,
} from "./pairing/flows";
import {
  clearPairingQrCodes, copyPairingLink, launchPairingPage, renderExpiry, renderPairingControls, renderSignInView, viewHooks,
} from "./pairing/view";

export const STILL_PREPARING_MS = 4000;

let toast: Toast;
let savedState: SavedState;
let root: HTMLElement;

// ---------------------------------------------------------------- texts

export function applyTexts(): void {
  const language = currentLanguage();
  document.documentElement.lang = language;
  document.documentElement.dir = directionOf(language);
  for (const node of root.querySelectorAll<HTMLElement>("[data-i18n]")) node.textContent = text(node.dataset.i18n as TextKey);
  for (const node of root.querySelectorAll<HTMLElement>("[data-i18n-aria-label]"))
    node.setAttribute("aria-label", text(node.dataset.i18nAriaLabel as TextKey));
  for (const node of root.querySelectorAll<HTMLElement>("[data-i18n-title]")) node.title = text(node.dataset.i18nTitle as TextKey);
  for (const node of root.querySelectorAll<HTMLElement>("[data-instance-text]"))
    node.textContent = instanceText(language, node.dataset.instanceText as InstanceTextKey);
  element("language-current").textContent = labelOf(language);
  for (const option of root.querySelectorAll<HTMLElement>("[data-language]")) {
    const chosen = option.dataset.language === language;
    option.setAttribute("aria-checked", String(chosen));
    option.tabIndex = chosen ? 0 : -1;
  }
  const select = document.getElementById("warm-language") as HTMLSelectElement | null;
  if (select) select.value = language;
}

export function setI18n(target: HTMLElement, key: TextKey): void {
  target.dataset.i18n = key;
  target.textContent = text(key);
}

// ---------------------------------------------------------------- messages

export function showToastText(key: TextKey, values?: TextValues): void {
  toast.show({ kind: "translation", key, values });
}

export function toastError(code: DesktopErrorCode): void {
  toast.show({ kind: "desktop-error", code });
}

export function toastFailure(error: unknown, fallback: DesktopErrorCode): void {
  toastError(desktopErrorCode(error, fallback));
}

export function setSaved(key: TextKey | null, duration?: number): void {
  savedState.set(key, duration);
}

// ---------------------------------------------------------------- views

type View = "loading-view" | "login-view" | "home-view";

function platformOf(): string {
  return state.bootstrap?.platform?.os ?? (navigator.platform.includes("Mac") ? "macos" : "windows");
}

function showView(view: View): void {
  document.body.dataset.platform = platformOf();
  if (view !== "home-view") compact.closeAccount?.();
  for (const id of ["loading-view", "login-view", "home-view"] as const) setHidden(element(id), id !== view);
}

// Whether the card shows the signed-in-without-clients face: only a bootstrap rendering puts it
// up, and the next status event replaces it with the phase.
let waitingFace = false;

export function renderRelayStatus(fromBootstrap = false): void {
  const bootstrap = state.bootstrap;
  if (!bootstrap) return;
  const snapshot = bootstrap.relay ?? {};
  if (fromBootstrap || !waitingForFirstClient(bootstrap)) waitingFace = fromBootstrap && waitingForFirstClient(bootstrap);
  const waiting = waitingFace;
  const keys = waiting
    ? { label: "signedInNoClientsLabel" as TextKey, detail: "signedInNoClientsDetail" as TextKey, tone: "pending" }
    : phaseKeys(snapshot.phase);
  setI18n(element("status-label"), keys.label);
  setI18n(element("status-detail"), keys.detail);
  element("status-card").dataset.tone = keys.tone;
  renderStatusDetails(snapshot, waiting);
  refreshRelayControls();
  renderCompactHome();
}

export function refreshRelayControls(): void {
  const bootstrap = state.bootstrap;
  if (!bootstrap) return;
  const phase = bootstrap.relay?.phase;
  const offered = !waitingFace &&
    (phase === "error" || (phase === "starting" && !!bootstrap.relay?.last_error));
  const visible = offered || state.flags.relayStartInFlight;
  setHidden(element("status-actions"), !visible);
  const retry = element<HTMLButtonElement>("retry-relay");
  retry.disabled = !visible || (isBusy() && !state.flags.relayStartInFlight);
  setI18n(retry, state.flags.relayStartInFlight ? "connecting" : "reconnect");
}

// The lock of the pairing controls, the client list and the settings entries.
export function controlsLocked(): boolean {
  return (
    state.pairing.phase !== "idle" || state.flags.browserPairingCancellationInFlight || state.flags.configSaveInFlight ||
    state.flags.languageSwitchInFlight || state.flags.relayStartInFlight || state.flags.workspacePickerInFlight ||
    state.flags.agentActionInFlight !== null || state.flags.nativeLanguageReconciliationInFlight !== null ||
    state.flags.installingUpdate
  );
}

export function refreshControls(): void {
  const locked = controlsLocked();
  const lockable = ["open-settings", "new-pairing", "choose-workspace", "logout-button"];
  if (state.bootstrap && canShowHome(state.bootstrap)) {
    for (const id of lockable) element<HTMLButtonElement>(id).disabled = locked;
    // After the lock: a loading list keeps "Connect new client" disabled.
    renderClientList();
  }
  for (const node of root.querySelectorAll<HTMLButtonElement>(
    "[data-revoke-browser],[data-add-browser],[data-reload-browsers],[data-adapter],[data-provider],[data-agent-action]",
  ))
    node.disabled = locked;
  refreshAgentControls();
  if (compact.built) {
    compact.setBusy(locked);
    refreshCompactSettings();
    renderCompactHome();
  }
  refreshUpdateCard();
}

function renderAccount(bootstrap: Bootstrap): void {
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

// Re-renders what shows the pairing state: the sign-in view, or the pairing panel at home.
function renderPairing(): void {
  if (!state.bootstrap) return;
  if (!canShowHome(state.bootstrap)) {
    renderSignInView();
    return;
  }
  renderPairingControls();
  refreshControls();
  if (compact.built) renderCompactPairing();
}

// The compact layout's pairing screen: shown while a client pairing runs or its code expired.
function renderCompactPairing(): void {
  const p = state.pairing;
  const running = p.mode === "browser" && p.phase !== "idle";
  if (running && compact.screen !== "pairing") showScreen("pairing", false);
  else if (!running && compact.screen === "pairing" && !compact.codeExpired) showScreen("home", false);
  setHidden(element("pairing-panel"), !(running || compact.codeExpired));
  const regenerate = element<HTMLButtonElement>("minimal-regenerate");
  setHidden(regenerate, !compact.codeExpired);
  regenerate.disabled = state.flags.browserPairingCancellationInFlight || state.flags.installingUpdate;
  for (const method of document.querySelectorAll<HTMLButtonElement>("[data-pairing-method]"))
    method.disabled = p.phase === "finishing";
  const phone = compact.pairingMethod === "phone";
  for (const id of ["open-pairing-page", "copy-pairing-link"]) setHidden(element(id), phone);
  setHidden(element("replacement-pairing-qr").closest(".qr-card")!, !phone);
  const status = element("pairing-panel-status");
  if (compact.codeExpired) setI18n(status, "pairingExpired");
  else if (p.phase === "waiting") setI18n(status, "waitingBrowser");
  setI18n(element("cancel-pairing"), p.phase === "finishing" ? "pairingFinishing" : "cancelConnection");
  element<HTMLButtonElement>("minimal-connect").disabled = element<HTMLButtonElement>("new-pairing").disabled;
}

export function renderBootstrap(bootstrap: Bootstrap, options: { preserveSettingsDraft?: boolean } = {}): void {
  renderInstanceEntry(bootstrap);
  state.bootstrap = bootstrap;
  buildCompactLayout(bootstrap);
  attachCompactSettingsHandlers();
  const home = canShowHome(bootstrap);
  if (compact.built) {
    setHidden(element("minimal-signed-in-settings"), !home);
    setHidden(element("warm-startup-feedback"), home);
    if (!home) showScreen("home", false);
  }
  element("app-version").textContent = `v${bootstrap.version ?? "…"}`;
  const compactVersion = document.getElementById("warm-version");
  if (compactVersion) compactVersion.textContent = `Quellora ${bootstrap.version ?? ""}`.trim();
  const dialogVersion = document.getElementById("minimal-dialog-version");
  if (dialogVersion) dialogVersion.textContent = `Quellora ${bootstrap.version ?? ""}`.trim();
  const launch = element<HTMLInputElement>("launch-at-login");
  if (!home) {
    showView("login-view");
    renderSignInView();
    refreshRelayControls();
    if (!options.preserveSettingsDraft) launch.checked = bootstrap.launch_at_login === true;
    return;
  }
  showView("home-view");
  renderAccount(bootstrap);
  const mac = bootstrap.platform?.os === "macos";
  setHidden(element("account-card"), !mac);
  setHidden(element("prepare-task-files"), !mac);
  renderRelayStatus(true);
  renderWorkspace(bootstrap);
  renderAgentChoice(bootstrap.config ?? {});
  renderPairingControls();
  refreshControls();
  refreshRelayControls();
  if (!options.preserveSettingsDraft) launch.checked = bootstrap.launch_at_login === true;
}

// A Relay status event that reached the page while a request ran is newer than the Relay
// snapshot in that request's answer: the host took the snapshot before it sent the event.
function withNewerRelay(bootstrap: Bootstrap, eventsBefore: number): Bootstrap {
  return state.relayEvents !== eventsBefore && state.lastEventSnapshot
    ? { ...bootstrap, relay: state.lastEventSnapshot }
    : bootstrap;
}

// `eventsBefore` is `state.relayEvents` as it was when the command that answered was sent.
export function applyBootstrap(bootstrap: Bootstrap, eventsBefore: number): void {
  state.revision.invalidate();
  const record = withNewerRelay(bootstrap, eventsBefore);
  renderBootstrap(record);
  if (canShowHome(record)) void checkAgents();
}

// ---------------------------------------------------------------- language

function switchPageLanguage(code: Language): void {
  setCurrentLanguage(code);
  applyTexts();
  toast.render();
  savedState.retranslate();
  retranslateFieldErrors();
  if (state.bootstrap) renderBootstrap(state.bootstrap, { preserveSettingsDraft: true });
  if (state.retryRunning) setI18n(element("startup-retry"), "retryingStartup");
  renderStartupMessage();
  refreshUpdateCard();
}

export async function switchLanguage(code: Language): Promise<void> {
  const f = state.flags;
  if (code === currentLanguage() || f.languageSwitchInFlight || f.configSaveInFlight || f.relayStartInFlight ||
    f.workspacePickerInFlight || f.installingUpdate) return;
  f.languageSwitchInFlight = true;
  state.languageSwitches += 1;
  const previous = currentLanguage();
  const picker = element("language-picker");
  picker.setAttribute("aria-disabled", "true");
  picker.setAttribute("aria-busy", "true");
  try {
    await loadLanguage(code);
    switchPageLanguage(code);
    if (f.nativeLanguageReconciliationInFlight) await f.nativeLanguageReconciliationInFlight.catch(() => undefined);
    await host.setUiLanguage(code);
    state.hostLanguage.needsReconciliation = false;
    state.hostLanguage.errorShown = false;
    writeStored(LOCALE_KEY, code);
    if (state.bootstrap) state.bootstrap = { ...state.bootstrap, config: { ...state.bootstrap.config, ui_language: code } };
  } catch (error) {
    if (state.bootstrap) state.bootstrap = { ...state.bootstrap, config: { ...state.bootstrap.config, ui_language: previous } };
    switchPageLanguage(previous);
    state.hostLanguage.needsReconciliation = true;
    state.hostLanguage.errorShown = true;
    toastFailure(error, "language_failed");
  } finally {
    f.languageSwitchInFlight = false;
    picker.removeAttribute("aria-disabled");
    picker.removeAttribute("aria-busy");
    applyTexts();
    refreshControls();
    void reconcileHostLanguage();
  }
}

export function reconcileHostLanguage(): Promise<void> | null {
  const f = state.flags;
  if (!state.bootstrap || !state.hostLanguage.needsReconciliation || state.pairing.phase !== "idle" ||
    f.configSaveInFlight || f.settingsSaveInFlight || f.logoutInFlight || f.browserRevokeInFlight ||
    f.relayStartInFlight || f.workspacePickerInFlight || f.folderAccessRequestInFlight || f.installingUpdate ||
    f.browserPairingCancellationInFlight || f.languageSwitchInFlight)
    return f.nativeLanguageReconciliationInFlight;
  if (f.nativeLanguageReconciliationInFlight) return f.nativeLanguageReconciliationInFlight;
  const language = currentLanguage();
  const marked = root.querySelectorAll<HTMLElement>(
    "#login-button,#open-settings,#choose-workspace,#logout-button,#new-pairing,#save-settings,#confirm-logout,#confirm-revoke-browser,[data-adapter],[data-provider],[data-agent-action],[data-revoke-browser],[data-add-browser],[data-reload-browsers]",
  );
  for (const node of marked) node.setAttribute("aria-disabled", "true");
  const run = (async () => {
    try {
      await host.setUiLanguage(language);
      if (currentLanguage() === language) state.hostLanguage.needsReconciliation = false;
      state.hostLanguage.errorShown = false;
    } catch (error) {
      state.hostLanguage.needsReconciliation = true;
      if (!state.hostLanguage.errorShown) {
        state.hostLanguage.errorShown = true;
        toastFailure(error, "language_failed");
      }
    } finally {
      f.nativeLanguageReconciliationInFlight = null;
      for (const node of marked) node.removeAttribute("aria-disabled");
      refreshControls();
      if (state.bootstrap && !canShowHome(state.bootstrap)) renderSignInView();
      if (state.hostLanguage.needsReconciliation && currentLanguage() !== language && !f.installingUpdate &&
        !f.languageSwitchInFlight) void reconcileHostLanguage();
    }
  })();
  f.nativeLanguageReconciliationInFlight = run;
  if (!canShowHome(state.bootstrap)) renderSignInView();
  return run;
}

function buildLanguagePicker(): void {
  const picker = element("language-picker");
  for (const language of LANGUAGES) {
    const option = document.createElement("button");
    option.type = "button";
    option.setAttribute("role", "radio");
    option.dataset.language = language.code;
    option.lang = language.code;
    option.dir = language.dir;
    option.textContent = language.label;
    picker.append(option);
  }
  picker.addEventListener("click", (event) => {
    const option = (event.target as HTMLElement).closest<HTMLElement>("[data-language]");
    if (!option) return;
    const code = option.dataset.language;
    if (picker.getAttribute("aria-disabled") === "true" || !isSupportedLanguage(code)) {
      applyTexts();
      return;
    }
    void switchLanguage(code).then(applyTexts);
  });
  picker.addEventListener("keydown", (event) => {
    const options = [...picker.querySelectorAll<HTMLElement>("[data-language]")];
    const index = options.indexOf(event.target as HTMLElement);
    if (index < 0) return;
    const rtl = directionOf(currentLanguage()) === "rtl";
    const moves: Record<string, number> = {
      ArrowLeft: rtl ? 1 : -1, ArrowRight: rtl ? -1 : 1, ArrowUp: -2, ArrowDown: 2,
    };
    let target: number;
    if (event.key in moves) target = (index + moves[event.key] + options.length) % options.length;
    else if (event.key === "Home") target = 0;
    else if (event.key === "End") target = options.length - 1;
    else return;
    event.preventDefault();
    options[target].focus();
    options[target].click();
  });
}

// ---------------------------------------------------------------- start-up

let startupMessageKey: TextKey = "preparing";

function renderStartupMessage(): void {
  const key: TextKey = state.startupFailure ? "startupFailed" : startupMessageKey === "stillPreparing" ? "stillPreparing" : "preparing";
  setI18n(element("startup-message"), key);
  if (state.startupFailure) fillDiagnostics(errorText(state.startupFailure), state.startupFailureSnapshot);
}

function setStartupMessage(key: TextKey): void {
  startupMessageKey = key;
  setI18n(element("startup-message"), key);
}

function beginStartupAttempt(): void {
  state.startupAttempt += 1;
  state.revision.invalidate();
  state.startupFailure = null;
  state.startupFailureSnapshot = null;
  const attempt = state.startupAttempt;
  showView("loading-view");
  setHidden(element("startup-spinner"), false);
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

function showStartupFailure(error: unknown): void {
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

// What the entry started before the rest of the page was loaded.
export interface EarlyStart {
  bootstrap: Promise<Bootstrap>;
  // Hands the entry's status subscription to `listener`, replaying the events it held meanwhile.
  takeRelayStatus(listener: (snapshot: RelaySnapshot) => void): Promise<void>;
}

// Subscriptions: each is made once; concurrent callers share the pending request.
let relaySubscription: Promise<void> | null = null;
// The first bootstrap request leaves as soon as the status subscription is in place, while the
// page is still being built; the first load then takes its answer, and a status event that
// arrived after it left still wins over it.
let prefetchedBootstrap: { request: Promise<Bootstrap>; eventsBefore: number } | null = null;
// The entry's status subscription and first request, taken over once by the first subscription.
let earlyStart: EarlyStart | null = null;
let menuPair: Promise<void> | null = null;
let updatesSubscription: Promise<void> | null = null;
let menuPairDone = false;
let updatesDone = false;
let menuMessageShown = false;

function subscribeRelayStatus(): Promise<void> {
  if (!relaySubscription) {
    const taken = earlyStart;
    earlyStart = null;
    const subscribing = taken
      ? taken.takeRelayStatus(onRelayStatus)
      : listen("relay-status", (payload) => onRelayStatus(payload as RelaySnapshot));
    relaySubscription = subscribing.then(
      () => undefined,
      (error) => {
        relaySubscription = null;
        throw error;
      },
    );
  }
  return relaySubscription;
}

function subscribeMenuEvents(): Promise<boolean> {
  if (!menuPairDone && !menuPair) {
    menuPair = (async () => {
      const first = await listen("open-diagnostics", () => openDiagnostics());
      try {
        await listen("open-agent-management", (payload) => onOpenAgentManagement(payload));
      } catch (error) {
        first();
        throw error;
      }
      menuPairDone = true;
    })().finally(() => {
      menuPair = null;
    });
  }
  if (!updatesDone && !updatesSubscription) {
    updatesSubscription = listen("check-for-updates", () => void checkForUpdates(true))
      .then(() => {
        updatesDone = true;
      })
      .finally(() => {
        updatesSubscription = null;
      });
  }
  return Promise.allSettled([menuPair, updatesSubscription]).then(() => {
    const ok = menuPairDone && updatesDone;
    if (ok) menuMessageShown = false;
    return ok;
  });
}

export async function reloadBootstrap(): Promise<boolean> {
  const revision = state.revision.begin();
  const switchesBefore = state.languageSwitches;
  const noSwitchRunning = !state.flags.languageSwitchInFlight;
  const firstLoad = state.bootstrap === null;
  const homeBefore = canShowHome(state.bootstrap);
  let answer: Bootstrap;
  const eventsBefore = prefetchedBootstrap?.eventsBefore ?? state.relayEvents;
  const request = prefetchedBootstrap?.request ?? host.bootstrap();
  prefetchedBootstrap = null;
  try {
    answer = await request;
  } catch (error) {
    if (!state.revision.isCurrent(revision)) return false;
    throw error;
  }
  if (!state.revision.isCurrent(revision)) return false;
  const switchedMeanwhile = state.languageSwitches !== switchesBefore || !noSwitchRunning || state.flags.languageSwitchInFlight;
  let language = currentLanguage();
  const hostLanguage = answer.config?.ui_language;
  if (isSupportedLanguage(hostLanguage) && !switchedMeanwhile) language = hostLanguage;
  if (language !== currentLanguage()) {
    try {
      await loadLanguage(language);
    } catch {
      language = currentLanguage();
    }
    if (!state.revision.isCurrent(revision)) return false;
  }
  if (language !== currentLanguage()) {
    switchPageLanguage(language);
    writeStored(LOCALE_KEY, language);
  }
  const record = withNewerRelay({ ...answer, config: { ...answer.config, ui_language: language } }, eventsBefore);
  if (switchedMeanwhile) {
    state.hostLanguage.needsReconciliation = true;
  }
  if (homeBefore && !canShowHome(record)) forgetClientList({ empty: true });
  renderBootstrap(record);
  if (canShowHome(record)) void checkAgents();
  if (switchedMeanwhile) void reconcileHostLanguage();
  if (firstLoad) focusSoon(element(canShowHome(record) ? "status-card" : "login-button"));
  return true;
}

async function loadHostState(): Promise<boolean> {
  await subscribeRelayStatus();
  const menus = subscribeMenuEvents();
  const applied = await reloadBootstrap();
  if (!applied) return false;
  void menus.then((ok) => {
    if (!ok && !menuMessageShown) {
      menuMessageShown = true;
      showToastText("menuActionsUnavailable");
    }
  });
  return true;
}

async function retryStartup(): Promise<void> {
  if (state.retryRunning) return;
  state.retryRunning = true;
  const retry = element<HTMLButtonElement>("startup-retry");
  let completed = false;
  beginStartupAttempt();
  try {
    if (!(await loadHostState())) return;
    completed = true;
    const bootstrap = state.bootstrap;
    if (bootstrap && canShowHome(bootstrap) && bootstrap.relay?.phase === "stopped") {
      try {
        const relay = await host.start();
        if (state.bootstrap) state.bootstrap = { ...state.bootstrap, relay };
        renderRelayStatus();
      } catch (error) {
        try {
          const relay = await host.snapshot();
          if (state.bootstrap) state.bootstrap = { ...state.bootstrap, relay };
          renderRelayStatus();
        } catch {
          // The toast below already says what went wrong.
        }
        toastFailure(error, "relay_start_failed");
      }
    }
    // After the Relay start: the list and the update check see the Relay as it now is.
    void loadClientList();
    void checkForUpdates(false);
  } catch (error) {
    completed = false;
    showStartupFailure(error);
  } finally {
    state.retryRunning = false;
    setI18n(retry, "retryStartup");
    retry.removeAttribute("aria-busy");
    if (!completed && !retry.classList.contains("is-hidden")) focusSoon(retry);
  }
}

// ---------------------------------------------------------------- events

function onRelayStatus(snapshot: RelaySnapshot): void {
  state.lastEventSnapshot = snapshot;
  state.relayEvents += 1;
  if (!state.bootstrap) return;
  state.bootstrap = { ...state.bootstrap, relay: snapshot };
  waitingFace = false;
  renderRelayStatus();
  if (canShowHome(state.bootstrap)) renderClientList();
}

function onOpenAgentManagement(payload: unknown): void {
  if (!compact.built || !state.bootstrap || !canShowHome(state.bootstrap) || isBusy()) return;
  openSettingsSection(null, "agents");
  const row = document.querySelector<HTMLElement>(`[data-agent-provider="${CSS.escape(String(payload))}"]`);
  if (row) focusSoon(row);
}

export function openDiagnostics(): void {
  showDiagnosticsDialog();
}

export function openSettingsDialog(): void {
  const button = element<HTMLButtonElement>("open-settings");
  if (button.disabled || state.flags.nativeLanguageReconciliationInFlight || state.flags.browserPairingCancellationInFlight) return;
  if (compact.built && state.bootstrap && canShowHome(state.bootstrap)) {
    showScreen("settings");
    return;
  }
  applyTexts();
  openSettings(document.activeElement instanceof HTMLElement ? document.activeElement : button);
}

function attachHandlers(): void {
  element("startup-retry").addEventListener("click", () => void retryStartup());
  element("startup-diagnostics").addEventListener("click", openDiagnostics);
  element("open-diagnostics").addEventListener("click", openDiagnostics);
  element("open-settings").addEventListener("click", openSettingsDialog);
  element("settings-close").addEventListener("click", () => element<HTMLDialogElement>("settings-dialog").close());
  element("open-feedback").addEventListener("click", () => openFeedback(false));
  element("report-exit-diagnostics").addEventListener("click", () => {
    closeDiagnostics();
    openFeedback(true);
  });
  attachHomeHandlers();
  attachSettingsHandlers();
  element("settings-cancel").addEventListener("click", () => element<HTMLDialogElement>("settings-dialog").close());
  element("close-diagnostics").addEventListener("click", () => element<HTMLDialogElement>("diagnostics-dialog").close());
  element("logout-button").addEventListener("click", () => openDialog(element<HTMLDialogElement>("logout-dialog")));
  element("cancel-logout").addEventListener("click", () => element<HTMLDialogElement>("logout-dialog").close());
  element("cancel-revoke-browser").addEventListener("click", () => element<HTMLDialogElement>("revoke-browser-dialog").close());
  element("workspace-access-later").addEventListener("click", () => element<HTMLDialogElement>("workspace-access-dialog").close());
  buildLanguagePicker();
  attachPairingHandlers();
  window.addEventListener("online", () => {
    void reconcileHostLanguage();
    const retry = element("startup-retry");
    if (!state.bootstrap && !retry.classList.contains("is-hidden")) retry.click();
  });
  window.addEventListener("focus", () => {
    void reconcileHostLanguage();
    if (!(menuPairDone && updatesDone)) {
      void subscribeMenuEvents().then((ok) => {
        if (!ok && !menuMessageShown) {
          menuMessageShown = true;
          showToastText("menuActionsUnavailable");
        }
      });
    }
  });
}

function attachPairingHandlers(): void {
  element("login-button").addEventListener("click", () => {
    const button = element("login-button");
    if (button.getAttribute("aria-disabled") === "true") return;
    if (state.bootstrap?.platform?.os === "macos") void startDesktopSignIn();
    else void startPairingFlow("initial");
  });
  element("new-pairing").addEventListener("click", () => void startPairingFlow("browser"));
  element("login-cancel-pairing").addEventListener("click", cancelPairing);
  element("cancel-pairing").addEventListener("click", cancelPairing);
  for (const id of ["login-open-pairing-page", "open-pairing-page"]) {
    const button = element(id);
    button.addEventListener("click", () => void launchPairingPage(button));
  }
  for (const id of ["login-copy-pairing-link", "copy-pairing-link"]) {
    const button = element(id);
    button.addEventListener("click", () => void copyPairingLink(button));
  }
  document.addEventListener("keydown", (event) => {
    const phase = state.pairing.phase;
    if (event.key !== "Escape" || phase === "idle" || phase === "finishing" || document.querySelector("dialog[open]")) return;
    cancelPairing();
  });
  compactHooks.startBrowserPairing = () => void startPairingFlow("browser");
  accountHooks.abandonPairing = abandonPairing;
  instanceHooks.abandonPairing = () => abandonPairing(true);
  instanceHooks.forgetService.push(() => {
    state.pairing.lastError = null;
  }, forgetPairingOrigins);
  compactHooks.cancelPairing = cancelPairing;
  viewHooks.showMessage = (message) => toast.show(message);
  viewHooks.setText = setI18n;
  Object.assign(pairingHooks, {
    render: renderPairing,
    renderBootstrap: (bootstrap: Bootstrap) => renderBootstrap(bootstrap, { preserveSettingsDraft: true }),
    applyBootstrap,
    reloadClients: () => void loadClientList(),
    showMessage: (message: Parameters<typeof pairingHooks.showMessage>[0]) => toast.show(message),
    openPairingPage: () => launchPairingPage(null, false),
    clearQrCodes: clearPairingQrCodes,
    renderExpiry,
    afterReset: () => void reconcileHostLanguage(),
    busyChanged: renderPairing,
    compactLayout: () => compact.built,
    showRegeneratePrompt: (shown: boolean) => {
      compact.codeExpired = shown;
    },
    regeneratePromptShown: () => compact.built && compact.codeExpired,
    text: (key: TextKey) => text(key),
  });
}

export function start(early: EarlyStart | null = null): void {
  const app = document.getElementById("app");
  if (!app) throw new Error("Quellora app root is missing.");
  root = app;
  const language = pickStartLanguage(navigator.languages ?? [navigator.language], readStored(LOCALE_KEY));
  setCurrentLanguage(language);
  document.documentElement.lang = language;
  document.documentElement.dir = directionOf(language);
  earlyStart = early;
  const eventsBefore = state.relayEvents;
  const subscribed = subscribeRelayStatus().then(() => {
    const request = early?.bootstrap ?? host.bootstrap();
    request.catch(() => undefined);
    prefetchedBootstrap = { request, eventsBefore };
  }, () => undefined);
  // English is the fallback for a table that cannot be loaded.
  void Promise.all([loadLanguage(language).catch(() => undefined), subscribed]).then(() => build(app));
}

function build(app: HTMLElement): void {
  app.innerHTML = ROOT_TEMPLATE;
  compactHooks.applyTexts = applyTexts;
  compactHooks.refreshSettings = renderPreventLock;
  compactHooks.settingsShown = () => void readKeepAwake();
  statusHooks.renderStatus = () => renderRelayStatus();
  statusHooks.refreshControls = () => {
    refreshControls();
    refreshRelayControls();
  };
  compactHooks.switchLanguage = (code) => {
    if (isSupportedLanguage(code)) void switchLanguage(code);
  };
  accountHooks.forgetClients = () => forgetClientList({ empty: true });
  accountHooks.reloadClients = loadClientList;
  toast = new Toast(element("toast"));
  savedState = new SavedState(element("saved-state"));
  applyTexts();
  attachHandlers();
  void listen("keep-awake-changed", () => void readKeepAwake()).catch(() => undefined);
  attachUpdateCard();
  beginStartupAttempt();
  loadHostState().then((loaded) => {
    if (!loaded) return;
    void loadClientList();
    void checkForUpdates(false);
  }, showStartupFailure);
}
