// The compact layout: on the first macOS bootstrap the home view is rebuilt into small screens
// by moving the existing elements (never copying them), so their handlers keep working.
import { listen } from "./host";
import { LANGUAGES } from "./i18n/languages";
import { currentLanguage, text, type TextKey } from "./i18n/catalogue";
import { state } from "./state";
import type { Bootstrap } from "./types";
import { element, focusSoon, make, openDialog, setHidden } from "./ui";

export type Screen = "home" | "devices" | "pairing" | "settings" | "agents" | "help" | "account";
type Section = "general" | "files" | "agents" | "account";

export const compact = {
  built: false,
  screen: "home" as Screen,
  pairingMethod: "phone" as "phone" | "browser",
  codeExpired: false,
  closeAccount: null as null | (() => void),
  setBusy(busy: boolean): void {
    if (!this.built) return;
    const targets = [
      element<HTMLButtonElement>("minimal-account"),
      ...document.querySelectorAll<HTMLButtonElement>("#minimal-settings > button, #warm-agents button"),
    ];
    for (const target of targets) target.disabled = busy;
  },
};

// Hooks the shell provides, so this module does not import the shell back.
export const compactHooks = {
  applyTexts: (): void => undefined,
  startBrowserPairing: (): void => undefined,
  cancelPairing: (): void => undefined,
  switchLanguage: (_code: string): void => undefined,
  openSettingsDialog: (): void => undefined,
  refreshSettings: (): void => undefined,
  settingsShown: (): void => undefined,
};

const SCREEN_IDS: Record<Exclude<Screen, "account">, string> = {
  home: "minimal-home",
  devices: "minimal-devices",
  pairing: "minimal-pairing",
  settings: "minimal-settings",
  agents: "minimal-agents",
  help: "minimal-help",
};

function i18n<K extends keyof HTMLElementTagNameMap>(tag: K, key: TextKey, attributes: Record<string, string> = {}) {
  return make(tag, { ...attributes, "data-i18n": key });
}

function screen(id: string, titleKey: TextKey | null): HTMLElement {
  const section = make("section", { id, class: "minimal-screen is-hidden" });
  section.inert = true;
  if (titleKey) section.append(i18n("h2", titleKey, { class: "minimal-screen-title", tabindex: "-1", id: `${id}-title` }));
  return section;
}

function crescent(): SVGSVGElement {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 40 40");
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", "M26 4a16 16 0 1 0 10 26A13 13 0 0 1 26 4Z");
  path.setAttribute("fill", "#efdfaf");
  svg.append(path);
  return svg;
}

export function buildCompactLayout(bootstrap: Bootstrap): void {
  if (compact.built || bootstrap.platform?.os !== "macos") return;
  document.body.classList.add("minimal-macos");
  const homeView = element("home-view");
  // Every reference is taken before anything moves: moved elements leave the document for a while.
  const panel = element("pairing-panel");
  const cancelPairing = element("cancel-pairing");
  const clients = element("browser-devices");
  const newPairing = element("new-pairing");
  const browserList = element("browser-list");
  const browserCount = element("browser-count");
  const pairingStage = element("pairing-stage");

  // Home screen: account entry, summary with the status card and "Connect device".
  const home = screen("minimal-home", null);
  const accountEntry = make("button", {
    id: "minimal-account", type: "button", class: "minimal-account",
    "aria-haspopup": "dialog", "aria-controls": "settings-dialog", "aria-expanded": "false",
  }, [
    make("span", { class: "minimal-avatar", "aria-hidden": "true" }),
    make("span", { class: "minimal-account-text" }, [
      i18n("span", "signedInStatus", { class: "minimal-account-status" }),
      make("span", { id: "minimal-account-email", class: "minimal-account-email", dir: "auto" }),
    ]),
  ]);
  const summary = make("div", { class: "warm-summary" });
  const nextStep = make("button", { id: "minimal-home-action", type: "button", class: "secondary minimal-next-step" });
  nextStep.hidden = true;
  const manage = make("button", { id: "minimal-manage", type: "button", class: "minimal-manage" }, [
    i18n("span", "minimalManageDevices"),
    make("span", { id: "minimal-manage-count", class: "minimal-manage-count" }),
  ]);
  const homeFooter = i18n("p", "backgroundNote", { class: "minimal-footer-line" });
  const connect = i18n("button", "minimalConnect", { id: "minimal-connect", type: "button", class: "primary" });
  connect.addEventListener("click", () => compactHooks.startBrowserPairing());
  summary.append(element("status-card"));
  home.append(summary);

  // Devices screen: the clients section under its own header.
  const devices = screen("minimal-devices", null);
  const devicesBack = i18n("button", "minimalBack", { type: "button", class: "minimal-back" });
  devicesBack.addEventListener("click", () => showScreen("home"));
  const pageCopy = make("div", { class: "device-page-copy" }, [
    i18n("h2", "minimalManageDevices", { id: "minimal-devices-title", class: "minimal-screen-title", tabindex: "-1" }),
    make("p", { id: "device-page-total", class: "device-page-total" }),
  ]);
  newPairing.dataset.i18n = "minimalConnect";
  const devicesHeader = make("header", { class: "device-page-header" }, [devicesBack, pageCopy, newPairing]);
  devices.append(devicesHeader, clients, i18n("p", "minimalDeviceExplanation", { class: "minimal-footer-line" }));

  // Pairing screen: method switch, instruction and the pairing panel.
  const pairing = screen("minimal-pairing", "minimalConnect");
  const methods = make("div", { id: "minimal-pairing-methods", class: "minimal-pairing-methods", role: "group" });
  for (const [method, key] of [["phone", "minimalPhone"], ["browser", "minimalBrowser"]] as const) {
    const button = i18n("button", key, { type: "button", "data-pairing-method": method, "aria-pressed": String(method === "phone") });
    button.addEventListener("click", () => {
      compact.pairingMethod = method;
      renderPairingScreen();
    });
    methods.append(button);
  }
  const instruction = i18n("p", "minimalPhoneInstruction", { id: "minimal-pairing-instruction", class: "minimal-pairing-instruction" });
  const regenerate = i18n("button", "retryStartup", { id: "minimal-regenerate", type: "button", class: "primary is-hidden" });
  regenerate.addEventListener("click", () => compactHooks.startBrowserPairing());
  cancelPairing.before(regenerate);
  pairing.append(methods, instruction, panel);

  homeView.prepend(home, devices, pairing);
  manage.addEventListener("click", () => showScreen("devices"));

  // The settings dialog keeps the signed-in settings for the sign-in view.
  const dialogForm = element("settings-form");
  const signedIn = make("section", { id: "minimal-signed-in-settings", class: "minimal-signed-in-settings" }, [
    element("account-card"), element("quick-settings"), element("file-access-warning"), element("account-actions"),
  ]);
  const dialogSection = make("section", { class: "minimal-dialog-section" }, [signedIn, element("update-card")]);
  dialogForm.querySelector(".dialog-head")!.after(dialogSection);
  const versionLine = make("p", { id: "minimal-dialog-version", class: "minimal-dialog-version" });
  dialogSection.after(versionLine);
  const hiddenHolder = make("div", { class: "minimal-hidden-holder", hidden: "" }, [element("app-version"), element("status-time")]);
  versionLine.after(hiddenHolder);

  element("desktop-workspace").remove();
  element("desktop-overview").remove();
  element("footer-copy").remove();

  clients.setAttribute("aria-labelledby", "minimal-devices-title");
  browserList.setAttribute("aria-labelledby", "minimal-devices-title");
  clients.querySelector(".section-head .title-block")?.remove();
  setHidden(browserCount, true);
  panel.querySelector(".eyebrow")?.remove();
  panel.querySelector(".pairing-heading")?.remove();
  panel.querySelector(".security-note")?.remove();
  setHidden(pairingStage, true);
  panel.querySelector(".code-only-here")?.remove();

  // Closing the window hides it; a client pairing shown only there is cancelled.
  void listen("desktop-window-hidden", () => {
    if (state.pairing.mode === "browser" && state.pairing.phase !== "idle") compactHooks.cancelPairing();
  }).catch(() => undefined);

  compact.built = true;
  secondStage(home, summary, connect, nextStep, manage, homeFooter, accountEntry, devicesBack);

  element("adapter-segments").closest(".setting-row")?.classList.add("warm-legacy-adapters");
  const enableAll = i18n("button", "warmEnableAgents", { id: "warm-enable-agents", type: "button", class: "secondary" });
  element("agent-readiness").before(enableAll);

  const startupFeedback = i18n("button", "feedbackTitle", { id: "warm-startup-feedback", type: "button", class: "secondary" });
  startupFeedback.addEventListener("click", () => element("open-feedback").click());
  dialogForm.querySelector(".settings-language")!.after(startupFeedback);

  compactHooks.applyTexts();
}

function secondStage(
  home: HTMLElement, summary: HTMLElement, connect: HTMLElement, nextStep: HTMLElement, manage: HTMLElement,
  homeFooter: HTMLElement, accountEntry: HTMLElement, devicesBack: HTMLElement,
): void {
  const homeView = element("home-view");
  const emblem = make("div", { id: "moonlight-emblem", class: "moonlight-emblem" }, [crescent()]);
  const machine = make("p", { id: "moonlight-machine", class: "moonlight-machine" }, [
    i18n("span", "macDeviceName", { id: "moonlight-device-name" }),
    make("span", { id: "moonlight-connection", class: "moonlight-connection", "data-connected": "false" }, [
      make("span", { class: "moonlight-dot", "aria-hidden": "true" }),
      i18n("span", "notConnected", { id: "moonlight-connection-label" }),
    ]),
  ]);
  home.prepend(emblem, machine);

  const footer = make("footer", { id: "moonlight-footer", class: "moonlight-footer" });
  accountEntry.setAttribute("aria-controls", "moonlight-account-dialog");
  accountEntry.append(make("span", { class: "minimal-chevron", "aria-hidden": "true" }, [document.createTextNode("⌃")]));
  footer.append(accountEntry);

  const actions = make("div", { id: "warm-home-actions", class: "warm-home-actions" }, [connect, nextStep]);
  summary.after(actions);
  const agentsOverview = make("section", { id: "warm-agents", class: "warm-agents" }, [
    make("div", { class: "warm-agents-head" }, [
      i18n("h3", "warmAgentsTab"),
      i18n("button", "warmAllAgents", { type: "button", class: "link-button", id: "warm-view-all" }),
    ]),
    make("div", { id: "warm-agent-list", class: "warm-agent-list" }),
  ]);
  agentsOverview.querySelector("#warm-view-all")!.addEventListener("click", () => openSettingsSection(null, "agents"));
  home.append(agentsOverview, manage, homeFooter);

  const settings = screen("minimal-settings", "settings");
  const help = screen("minimal-help", "warmHelp");
  const agents = screen("minimal-agents", "warmAgentsTab");
  const account = screen("minimal-account-page", "warmAccountTab");
  account.querySelector("h2")!.id = "moonlight-account-title";

  // General section.
  const language = make("select", { id: "warm-language", class: "warm-select" });
  for (const option of LANGUAGES) {
    const item = make("option", { value: option.code, lang: option.code, dir: option.dir }, [document.createTextNode(option.label)]);
    language.append(item);
  }
  language.value = currentLanguage();
  language.addEventListener("change", () => compactHooks.switchLanguage(language.value));
  const launch = make("input", { id: "warm-launch-at-login", type: "checkbox", class: "switch" });
  const preventLock = make("label", { id: "warm-prevent-lock", class: "switch-row is-hidden" }, [
    make("span", {}, [i18n("span", "preventLockTitle", { class: "setting-title", id: "warm-prevent-lock-label" }), i18n("span", "preventLockHelp", { class: "muted small" })]),
    make("input", { id: "warm-prevent-lock-switch", type: "checkbox", class: "switch", disabled: "" }),
  ]);
  const general = make("section", { id: "warm-section-general", class: "warm-section" }, [
    i18n("h3", "warmGeneral"),
    make("label", { class: "switch-row" }, [i18n("span", "chooseLanguage", { class: "setting-title" }), language]),
    make("label", { class: "switch-row" }, [i18n("span", "runAtLogin", { class: "setting-title" }), launch]),
    preventLock,
  ]);
  const documentsEntry = element("prepare-task-files");
  documentsEntry.querySelector(".setting-action")?.setAttribute("data-i18n", "warmGrantAccess");
  const systemSettings = element("open-file-access-settings");
  systemSettings.dataset.i18n = "warmSystemPermissions";
  const workspaceRow = element("choose-workspace");
  workspaceRow.querySelector(".setting-title")?.setAttribute("data-i18n", "warmWorkspace");
  const files = make("section", { id: "warm-section-files", class: "warm-section" }, [
    i18n("h3", "warmFiles"),
    workspaceRow,
    make("div", { id: "warm-file-permissions", class: "warm-file-permissions" }, [documentsEntry, systemSettings]),
    element("file-access-warning"),
  ]);
  const agentsSection = make("section", { id: "warm-section-agents", class: "warm-section" }, [
    i18n("h3", "warmAgentManagement"),
    element("agent-readiness"),
    i18n("p", "warmAgentScopeDetail", { class: "muted small" }),
  ]);
  agents.append(agentsSection);

  const accountCard = element("account-card");
  accountCard.querySelector(".eyebrow")?.remove();
  accountCard.querySelector(".signed-in-mark")?.remove();
  const exit = make("div", { id: "moonlight-account-exit", class: "moonlight-account-exit" }, [element("logout-button")]);
  account.append(make("section", { id: "warm-section-account", class: "warm-section" }, [
    i18n("h3", "warmAccount"),
    make("p", { class: "moonlight-profile" }, [
      make("span", { id: "moonlight-account-identity", dir: "auto" }),
      i18n("span", "signedInStatus", { class: "moonlight-signed-in" }),
    ]),
    accountCard,
    exit,
  ]));
  const closeAccountButton = make("button", { id: "moonlight-account-close", type: "button", class: "icon-button close-button", "data-i18n-aria-label": "closeAccount" }, [document.createTextNode("×")]);
  account.querySelector("h2")!.after(closeAccountButton);
  const accountHeader = make("header", { class: "moonlight-account-header" });
  account.prepend(accountHeader);
  accountHeader.append(account.querySelector("h2")!, closeAccountButton);

  // Account pop-over.
  const popover = make("dialog", { id: "moonlight-account-dialog", class: "moonlight-account-dialog", "aria-labelledby": "moonlight-account-title" }) as HTMLDialogElement;
  account.classList.remove("is-hidden");
  account.inert = false;
  popover.append(account);
  element("settings-dialog").parentElement!.append(popover);
  popover.addEventListener("close", () => {
    accountEntry.setAttribute("aria-expanded", "false");
    if (accountEntry.isConnected && !(accountEntry as HTMLButtonElement).disabled && !element("home-view").classList.contains("is-hidden"))
      focusSoon(accountEntry);
  });
  popover.addEventListener("click", (event) => {
    const box = popover.getBoundingClientRect();
    const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
    if (!inside) popover.close();
  });
  closeAccountButton.addEventListener("click", () => popover.close());
  compact.closeAccount = () => {
    if (popover.open) popover.close();
  };
  accountEntry.addEventListener("click", () => openAccount());

  // Settings screen rows.
  const feedback = element("open-feedback");
  const diagnostics = element("open-diagnostics");
  feedback.className = "minimal-navigation-row";
  diagnostics.className = "minimal-navigation-row";
  const checkUpdates = i18n("button", "warmCheckUpdates", { type: "button", class: "link-button", id: "warm-check-updates" });
  const changelog = i18n("button", "warmChangelog", { type: "button", class: "minimal-navigation-row", id: "warm-changelog" });
  const about = make("section", { id: "warm-about", class: "warm-section" }, [
    i18n("h3", "warmAbout"),
    make("p", { class: "warm-about-line" }, [make("span", { id: "warm-version" }), checkUpdates]),
    changelog,
  ]);
  const legal = make("section", { id: "warm-legal", class: "warm-legal" }, [
    i18n("button", "privacyPolicy", { type: "button", class: "link-button", id: "warm-privacy" }),
    i18n("button", "termsOfService", { type: "button", class: "link-button", id: "warm-terms" }),
  ]);
  settings.append(general, files, feedback, diagnostics, about, legal);
  document.querySelector(".app-header")!.after(element("update-card"));
  element("open-settings").classList.add("warm-header-settings");

  const back = i18n("button", "minimalBack", { id: "moonlight-back", type: "button", class: "minimal-back" });
  back.addEventListener("click", () => showScreen("home"));
  devicesBack.remove();
  const content = make("div", { id: "warm-content", class: "warm-content" }, [
    back, home, element("minimal-pairing"), element("minimal-devices"), agents, settings, help,
  ]);
  homeView.append(content, footer);
  showScreen("home", false);
}

function renderPairingScreen(): void {
  for (const button of document.querySelectorAll<HTMLElement>("[data-pairing-method]"))
    button.setAttribute("aria-pressed", String(button.dataset.pairingMethod === compact.pairingMethod));
  const instruction = document.getElementById("minimal-pairing-instruction");
  if (instruction) {
    instruction.dataset.i18n = compact.pairingMethod === "browser" ? "minimalBrowserInstruction" : "minimalPhoneInstruction";
    instruction.textContent = text(instruction.dataset.i18n as TextKey);
  }
}

export function openAccount(): void {
  const entry = element<HTMLButtonElement>("minimal-account");
  if (entry.disabled) return;
  const popover = element<HTMLDialogElement>("moonlight-account-dialog");
  openDialog(popover);
  entry.setAttribute("aria-expanded", "true");
  element("moonlight-account-close").focus();
}

export function showScreen(next: Screen, focus = true): void {
  if (!compact.built) return;
  if (next === "account") {
    openAccount();
    return;
  }
  if (next !== "pairing" && state.pairing.mode === "browser" && state.pairing.phase !== "idle") {
    if (state.pairing.phase === "finishing") return;
    compactHooks.cancelPairing();
  }
  if (compact.screen === "pairing" && next !== "pairing") compact.codeExpired = false;
  const changed = next !== compact.screen;
  if (changed) element("warm-content").scrollTop = 0;
  document.body.dataset.navigation = next === "home" ? "back" : "forward";
  document.body.dataset.screen = next;
  compact.screen = next;
  setHidden(element("moonlight-back"), next === "home");
  compact.closeAccount?.();
  for (const [name, id] of Object.entries(SCREEN_IDS)) {
    const section = element(id);
    const shown = name === next;
    setHidden(section, !shown);
    section.inert = !shown;
  }
  if (next === "pairing") renderPairingScreen();
  if (next === "settings" && changed) compactHooks.settingsShown();
  if (changed && focus) {
    const target = next === "home" ? element("minimal-connect") : element(SCREEN_IDS[next]).querySelector<HTMLElement>("h2");
    if (target) focusSoon(target);
  }
}

export function openSettingsSection(_opener: HTMLElement | null, section: Section): void {
  if (!compact.built) return;
  if (element<HTMLButtonElement>("open-settings").disabled || state.flags.nativeLanguageReconciliationInFlight ||
    state.flags.browserPairingCancellationInFlight) return;
  if (section === "account") {
    openAccount();
    return;
  }
  showScreen(section === "agents" ? "agents" : "settings", false);
  const heading = section === "agents"
    ? element("minimal-agents").querySelector<HTMLElement>("h2")
    : element(`warm-section-${section}`).querySelector<HTMLElement>("h3");
  if (heading) {
    heading.tabIndex = -1;
    heading.focus();
    heading.scrollIntoView({ block: "start" });
  }
}

export function refreshCompactSettings(): void {
  if (!compact.built || !state.bootstrap) return;
  const f = state.flags;
  const busy = f.settingsSaveInFlight || f.languageSwitchInFlight || f.configSaveInFlight || f.relayStartInFlight ||
    f.workspacePickerInFlight || f.nativeLanguageReconciliationInFlight !== null || f.browserPairingCancellationInFlight ||
    f.agentActionInFlight !== null || f.installingUpdate || state.pairing.phase !== "idle";
  const select = element<HTMLSelectElement>("warm-language");
  const launch = element<HTMLInputElement>("warm-launch-at-login");
  select.value = currentLanguage();
  select.disabled = busy;
  launch.disabled = busy;
  if (!busy) launch.checked = state.bootstrap.launch_at_login === true;
  setHidden(element("warm-prevent-lock"), state.bootstrap.platform?.os !== "macos");
  setHidden(element("warm-enable-agents"), state.bootstrap.config?.adapter === "multi");
  compactHooks.refreshSettings();
}

export function openCompactSettingsDialog(): void {
  openDialog(element<HTMLDialogElement>("settings-dialog"));
}
