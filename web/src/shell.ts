// The page shell: builds the page, follows the store with the views, subscribes to the host's
// six events and runs start-up (its attempts, the retry and the first load).
import { host } from "./commands";
import { listen } from "./host";
import { loadLanguage, setCurrentLanguage } from "./i18n/catalogue";
import { directionOf, isSupportedLanguage, pickStartLanguage } from "./i18n/languages";
import { controlsLocked, noteRelayEvent, setRelay, state, subscribe, type Change } from "./state";
import { LOCALE_KEY, readStored } from "./storage";
import { ROOT_TEMPLATE } from "./template";
import { mountMessages, retranslateMessages, showMessage, showToastText, toastFailure } from "./toast";
import { canShowHome, type Bootstrap, type RelaySnapshot } from "./types";
import { element, focusSoon, openDialog, setHidden, setI18n } from "./ui";
import { reloadBootstrap, usePrefetchedBootstrap } from "./actions/bootstrap";
import { reconcileHostLanguage, switchLanguage } from "./actions/language";
import { agentActionsBlocked, checkAgents, refreshAgentControls, renderAgentChoice } from "./agents-view";
import { buildCompactLayout, compact, compactHooks, refreshCompactSettings, showScreen, openSettingsSection } from "./compact";
import { closeDiagnostics, openDiagnostics as showDiagnosticsDialog } from "./diagnostics-view";
import { buildLanguagePicker, markLanguagePicker } from "./language-picker";
import { applyTexts } from "./page-texts";
import { beginStartupAttempt, renderStartupMessage, showStartupFailure, showView } from "./startup-view";
import { openFeedback } from "./feedback-dialog";
import { retranslateFieldErrors } from "./field-errors";
import { focusAdrift, keepKeyboardFocus } from "./keyboard-focus";
import { attachHomeHandlers, refreshRelayControls, renderCompactHome, renderRelayStatus } from "./home-view";
import {
  accountHooks, attachCompactSettingsHandlers, renderAccountCard, attachSettingsHandlers, openSettings, readKeepAwake, renderPreventLock,
  renderWorkspace,
} from "./settings-view";
import { attachUpdateCard, checkForUpdates, refreshUpdateCard } from "./update";
import { focusAfterPairing, forgetClientList, loadClientList, renderClientList } from "./client-list";
import { instanceHooks, renderInstanceEntry } from "./instance-dialog";
import {
  abandonPairing, cancelPairing, forgetPairingOrigins, pairingHooks, startDesktopSignIn, startPairingFlow,
} from "./pairing/flows";
import {
  clearPairingQrCodes, copyPairingLink, launchPairingPage, renderExpiry, renderPairingControls, renderSignInView,
} from "./pairing/view";

let root: HTMLElement;
// A client pairing ended with focus adrift: "Connect new client" takes it once usable again.
let entryFocusDue = false;

function refreshControls(): void {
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

function renderBootstrap(bootstrap: Bootstrap, options: { preserveSettingsDraft?: boolean } = {}): void {
  renderInstanceEntry(bootstrap);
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
  renderAccountCard(bootstrap);
  const mac = bootstrap.platform?.os === "macos";
  setHidden(element("account-card"), !mac);
  setHidden(element("prepare-task-files"), !mac);
  renderRelayStatus("bootstrap");
  renderWorkspace(bootstrap);
  renderAgentChoice(bootstrap.config ?? {});
  renderPairingControls();
  refreshControls();
  refreshRelayControls();
  if (!options.preserveSettingsDraft) launch.checked = bootstrap.launch_at_login === true;
}

// ---------------------------------------------------------------- following the store

// The controls a running host-language reconciliation marks as unavailable.
const RECONCILIATION_MARKED =
  "#login-button,#open-settings,#choose-workspace,#logout-button,#new-pairing,#save-settings,#confirm-logout,#confirm-revoke-browser,[data-adapter],[data-provider],[data-agent-action],[data-revoke-browser],[data-add-browser],[data-reload-browsers]";
let reconciliationMarked: HTMLElement[] = [];

function markReconciliation(running: boolean): void {
  if (running && reconciliationMarked.length === 0) {
    reconciliationMarked = [...root.querySelectorAll<HTMLElement>(RECONCILIATION_MARKED)];
    for (const node of reconciliationMarked) node.setAttribute("aria-disabled", "true");
  } else if (!running) {
    for (const node of reconciliationMarked) node.removeAttribute("aria-disabled");
    reconciliationMarked = [];
  }
}

function onChange(change: Change): void {
  switch (change.part) {
    case "bootstrap": {
      const bootstrap = state.bootstrap;
      if (!bootstrap) return;
      if (change.lostHome) forgetClientList({ empty: true });
      renderBootstrap(bootstrap, { preserveSettingsDraft: change.preserveSettingsDraft });
      const home = canShowHome(bootstrap);
      if (change.checkAgents && home) void checkAgents();
      if (change.firstLoad) focusSoon(element(home ? "status-card" : "login-button"));
      break;
    }
    case "relay":
      renderRelayStatus(change.fromEvent ? "event" : "answer");
      // Only the compact list shows who is online.
      if (compact.built && canShowHome(state.bootstrap)) renderClientList();
      break;
    case "flags":
      if (change.flag === "nativeLanguageReconciliationInFlight") markReconciliation(!change.cleared);
      markLanguagePicker(change);
      if (change.flag === "pairingCancellation") {
        renderPairing();
        if (change.cleared && entryFocusDue) {
          entryFocusDue = false;
          focusAfterPairing({ unlessMoved: true });
        }
      }
      refreshControls();
      refreshRelayControls();
      // The sign-in view's button says when the host's language is being reconciled.
      if (change.flag === "nativeLanguageReconciliationInFlight" && state.bootstrap && !canShowHome(state.bootstrap))
        renderSignInView();
      // An operation ended: a host language left to reconcile waited for this moment.
      if (change.cleared && change.flag !== "nativeLanguageReconciliationInFlight") void reconcileHostLanguage();
      break;
    case "pairing":
      renderPairing();
      break;
    case "language":
      retranslatePage();
      break;
  }
}

// ---------------------------------------------------------------- language

// After the page's language changed: every text, the messages and the views in the new one.
function retranslatePage(): void {
  applyTexts();
  retranslateMessages();
  retranslateFieldErrors();
  if (state.bootstrap) renderBootstrap(state.bootstrap, { preserveSettingsDraft: true });
  if (state.retryRunning) setI18n(element("startup-retry"), "retryingStartup");
  renderStartupMessage();
  refreshUpdateCard();
}

// What the entry started before the rest of the page was loaded.
export interface EarlyStart {
  bootstrap: Promise<Bootstrap>;
  // Hands the entry's status subscription to `listener`, replaying the events it held meanwhile.
  takeRelayStatus(listener: (snapshot: RelaySnapshot) => void): Promise<void>;
}

// Subscriptions: each is made once; concurrent callers share the pending request.
let relaySubscription: Promise<void> | null = null;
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
        setRelay(await host.start());
      } catch (error) {
        try {
          setRelay(await host.snapshot());
        } catch {
          // The toast below already says what went wrong.
        }
        toastFailure(error, "relay_start_failed");
      }
    }
    // After the Relay start: the list, the agent check and the update check see the Relay as
    // it now is.
    void loadClientList();
    void checkAgents();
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
  noteRelayEvent(snapshot);
}

function onOpenAgentManagement(payload: unknown): void {
  if (!compact.built || !state.bootstrap || !canShowHome(state.bootstrap) || agentActionsBlocked()) return;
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
  Object.assign(pairingHooks, {
    completed: () => {
      // While the list loads "Connect new client" is disabled: the status card holds focus
      // until the list is in, and the sign-in button it had does not hand focus to the
      // service-instance link above it.
      focusAfterPairing();
      void loadClientList().then(() => focusAfterPairing({ unlessMoved: true }));
    },
    clientPairingEnded: () => {
      // Focus left in the closing panel goes where the next pairing starts; that control stays
      // disabled until the pairing is withdrawn at the service, the status card holds it till
      // then. A control the user chose keeps it; the compact screens place focus themselves.
      if (compact.built || !focusAdrift(element("pairing-panel"))) return;
      entryFocusDue = state.flags.browserPairingCancellationInFlight;
      focusAfterPairing();
    },
    openPairingPage: () => launchPairingPage(null, false),
    clearQrCodes: clearPairingQrCodes,
    renderExpiry,
    compactLayout: () => compact.built,
    showRegeneratePrompt: (shown: boolean) => {
      compact.codeExpired = shown;
    },
    regeneratePromptShown: () => compact.built && compact.codeExpired,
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
  const subscribed = subscribeRelayStatus().then(
    () => usePrefetchedBootstrap(early?.bootstrap ?? host.bootstrap(), eventsBefore),
    () => undefined,
  );
  // English is the fallback for a table that cannot be loaded.
  void Promise.all([loadLanguage(language).catch(() => undefined), subscribed]).then(() => build(app));
}

function build(app: HTMLElement): void {
  app.innerHTML = ROOT_TEMPLATE;
  compactHooks.applyTexts = applyTexts;
  compactHooks.refreshSettings = renderPreventLock;
  compactHooks.settingsShown = () => void readKeepAwake();
  compactHooks.switchLanguage = (code) => {
    if (isSupportedLanguage(code)) void switchLanguage(code);
  };
  accountHooks.forgetClients = () => forgetClientList({ empty: true });
  accountHooks.reloadClients = loadClientList;
  mountMessages(element("toast"), element("saved-state"));
  subscribe(onChange);
  applyTexts();
  attachHandlers();
  keepKeyboardFocus();
  void listen("keep-awake-changed", () => void readKeepAwake()).catch(() => undefined);
  attachUpdateCard();
  beginStartupAttempt();
  loadHostState().then((loaded) => {
    if (!loaded) return;
    void loadClientList();
    void checkAgents();
    void checkForUpdates(false);
  }, showStartupFailure);
}
