// The clients of this computer: the list from the host with who is online now, and revoking
// one client's access. Every name and version from outside is set as text, never as markup.
import { host } from "./commands";
import { compact, compactHooks, showScreen } from "./compact";
import { deviceKind, formatDate, formatDateTime, nameParts, onlineIds, relativeTime, type DeviceKind } from "./client-rules";
import { currentLanguage, text, type TextKey } from "./i18n/catalogue";
import { RevisionCounter } from "./revision";
import { applyBootstrap, reloadBootstrap } from "./actions/bootstrap";
import { showToastText, toastFailure } from "./toast";
import { controlsLocked, patchBootstrap, setFlag, state } from "./state";
import { canShowHome, type BrowserAuthorization } from "./types";
import { element, focusSoon, make, openDialog, setHidden, setI18n } from "./ui";
import { makeSpinner } from "./spinner";
import { canTakeFocus, focusAdrift, focusInView, focusSoonInView } from "./keyboard-focus";

export const COMPACT_REFRESH_MS = 2000;

export const clients = {
  list: [] as BrowserAuthorization[],
  loading: false,
  failed: false,
  revision: new RevisionCounter(),
  focusAfterLoad: false,
  chosen: null as BrowserAuthorization | null,
  // The compact list is rebuilt only when what it shows changed (its relative times included).
  renderKey: "",
};

// ---------------------------------------------------------------- loading

export async function loadClientList(): Promise<void> {
  const revision = clients.revision.begin();
  const focus = clients.focusAfterLoad;
  clients.focusAfterLoad = false;
  if (!state.bootstrap || !canShowHome(state.bootstrap)) {
    clients.loading = false;
    clients.failed = false;
    return;
  }
  clients.loading = true;
  clients.failed = false;
  renderClientList();
  if (focus) focusSoon(element("browser-list"));
  try {
    const list = await host.listBrowserAuthorizations();
    if (!clients.revision.isCurrent(revision)) return;
    clients.list = Array.isArray(list) ? list : [];
  } catch {
    if (!clients.revision.isCurrent(revision)) return;
    clients.failed = true;
  }
  clients.loading = false;
  renderClientList();
  if (focus) {
    const reload = element("browser-list").querySelector<HTMLElement>("[data-reload-browsers]");
    focusSoon(reload ?? element("browser-list"));
  }
}

export function reloadClientList(): Promise<void> {
  clients.focusAfterLoad = true;
  return loadClientList();
}

// Any list request in flight is dropped; `empty` also drops the list itself.
export function forgetClientList(options: { empty?: boolean } = {}): void {
  clients.revision.invalidate();
  clients.loading = false;
  clients.failed = false;
  clients.renderKey = "";
  if (options.empty) clients.list = [];
}

// ---------------------------------------------------------------- rendering

const SVG = "http://www.w3.org/2000/svg";
const KIND_PATHS: Record<DeviceKind, string> = {
  phone: "M8 2.5h8a1.5 1.5 0 0 1 1.5 1.5v16a1.5 1.5 0 0 1-1.5 1.5H8A1.5 1.5 0 0 1 6.5 20V4A1.5 1.5 0 0 1 8 2.5ZM10.5 18.5h3",
  tablet: "M6 3h12a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2ZM11 18h2",
  browser: "M5 4.5h14A1.5 1.5 0 0 1 20.5 6v12a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 18V6A1.5 1.5 0 0 1 5 4.5ZM3.5 8.5h17M6.5 6.5h.01M8.5 6.5h.01",
  computer: "M4.5 4.5h15a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1h-15a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1ZM8 19.5h8M12 15.5v4",
};

function kindIcon(kind: DeviceKind): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", "device-kind-icon");
  svg.dataset.kind = kind;
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", KIND_PATHS[kind]);
  path.setAttribute("fill", "none");
  path.setAttribute("stroke", "currentColor");
  path.setAttribute("stroke-width", "1.6");
  path.setAttribute("stroke-linecap", "round");
  path.setAttribute("stroke-linejoin", "round");
  svg.append(path);
  return svg;
}

function versionLine(client: BrowserAuthorization): string {
  return client.client_version ? text("clientVersion", { version: client.client_version }) : text("clientVersionUnknown");
}

function authorizedLine(client: BrowserAuthorization, language: string): string {
  const authorized = text("authorizedAt", { time: formatDateTime(client.created_at, language) });
  if (!client.last_seen_at) return authorized;
  return `${authorized} · ${text("lastUsed", { time: formatDateTime(client.last_seen_at, language) })}`;
}

function revokeButton(client: BrowserAuthorization, locked: boolean): HTMLButtonElement {
  const button = make("button", {
    type: "button", class: "secondary revoke-button", "data-revoke-browser": client.id,
    "aria-label": text("revokeBrowserNamed", { name: client.name }),
  }, [text("revokeAccess")]);
  button.disabled = locked;
  return button;
}

function onePageRow(client: BrowserAuthorization, locked: boolean, language: string): HTMLElement {
  return make("div", { class: "browser-row", "data-browser-id": client.id }, [
    make("span", { class: "browser-icon", "aria-hidden": "true" }, ["◎"]),
    make("div", { class: "browser-text" }, [
      make("p", { class: "browser-name", dir: "auto" }, [client.name]),
      make("p", { class: "browser-meta" }, [versionLine(client)]),
      make("p", { class: "browser-meta" }, [authorizedLine(client, language)]),
    ]),
    revokeButton(client, locked),
  ]);
}

function recentLine(client: BrowserAuthorization, language: string, now: number): string {
  const relative = relativeTime(client.last_seen_at, language, now);
  if (relative) return text("lastUsed", { time: relative });
  return text("authorizedAt", { time: formatDate(client.created_at, language, now) });
}

function compactRow(client: BrowserAuthorization, online: boolean, open: boolean, locked: boolean, language: string, now: number): HTMLElement {
  const parts = nameParts(client.name);
  const title = make("span", { class: "device-title", dir: "auto" }, [parts.title]);
  if (online) title.append(make("span", { class: "device-online-badge" }, [text("deviceOnline")]));
  const meta: string[] = [];
  if (parts.subtitle) meta.push(parts.subtitle);
  if (!online) meta.push(recentLine(client, language, now));
  const summary = make("summary", { class: "device-summary", title: client.name }, [
    kindIcon(deviceKind(client.name)),
    make("span", { class: "device-heading" }, [title, make("span", { class: "device-meta", dir: "auto" }, [meta.join(" · ")])]),
    make("span", { class: "device-chevron", "aria-hidden": "true" }, ["›"]),
  ]);
  const card = make("details", { class: "device-card", "data-browser-id": client.id }, [
    summary,
    make("div", { class: "device-detail" }, [
      make("p", { class: "browser-name", dir: "auto" }, [client.name]),
      make("p", { class: "browser-meta" }, [versionLine(client)]),
      make("p", { class: "browser-meta" }, [authorizedLine(client, language)]),
      revokeButton(client, locked),
    ]),
  ]);
  card.open = open;
  return make("div", { class: "device-row", "data-online": String(online) }, [card]);
}

function group(key: TextKey, rows: HTMLElement[]): HTMLElement {
  return make("section", { class: "device-group", "data-group": key === "deviceOnlineGroup" ? "online" : "other" }, [
    make("h3", { class: "device-group-title" }, [
      make("span", {}, [text(key)]),
      make("span", { class: "device-group-count" }, [new Intl.NumberFormat(currentLanguage()).format(rows.length)]),
    ]),
    ...rows,
  ]);
}

function stateBox(role: string, icon: string, title: TextKey, help: TextKey, action: HTMLElement | null, spinner = false): HTMLElement {
  return make("div", { class: "browser-state", role }, [
    spinner ? makeSpinner() : make("span", { class: "browser-state-icon", "aria-hidden": "true" }, [icon]),
    make("p", { class: "browser-state-title" }, [text(title)]),
    make("p", { class: "muted small" }, [text(help)]),
    ...(action ? [action] : []),
  ]);
}

function renderCounts(): void {
  const countKey: TextKey = clients.failed ? "loadingBrowserError" : clients.loading ? "loadingCount" : "browserCount";
  const countText = countKey === "browserCount" ? text("browserCount", { count: clients.list.length }) : text(countKey);
  const badge = element("browser-count");
  delete badge.dataset.i18n;
  badge.textContent = clients.loading ? text("loadingCount") : text("browserCount", { count: clients.list.length });
  if (!compact.built) return;
  element("minimal-manage-count").textContent = countText;
  element("minimal-manage").setAttribute("aria-label", `${text("minimalManageDevices")} · ${countText}`);
  const total = element("device-page-total");
  total.textContent = clients.failed
    ? text("loadingBrowserError")
    : clients.loading ? text("loadingCount") : text("deviceTotal", { count: clients.list.length });
}

// Which card or revoke button had focus, so a rebuilt list can give it back.
function focusedCard(list: HTMLElement): { id: string; revoke: boolean } | null {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !list.contains(active)) return null;
  const card = active.closest<HTMLElement>("[data-browser-id]");
  if (!card?.dataset.browserId) return null;
  return { id: card.dataset.browserId, revoke: active.hasAttribute("data-revoke-browser") };
}

export function renderClientList(): void {
  const list = document.getElementById("browser-list");
  if (!list) return;
  attach();
  followVisibility();
  const locked = controlsLocked();
  const newPairing = element<HTMLButtonElement>("new-pairing");
  const openCards = new Set([...list.querySelectorAll<HTMLDetailsElement>("details[data-browser-id]")].filter((card) => card.open).map((card) => card.dataset.browserId));
  if (clients.loading) list.setAttribute("aria-busy", "true");
  else list.removeAttribute("aria-busy");
  renderCounts();
  const cancelling = state.flags.browserPairingCancellationInFlight;
  if (clients.loading) {
    clients.renderKey = "";
    setHidden(newPairing, false);
    newPairing.disabled = true;
    list.replaceChildren(stateBox("status", "", "loadingBrowsers", "aFewSeconds", null, true));
    return;
  }
  if (clients.failed) {
    clients.renderKey = "";
    setHidden(newPairing, false);
    newPairing.disabled = locked;
    const reload = make("button", { type: "button", class: "secondary", "data-reload-browsers": "" }, [text(cancelling ? "cancellingBrowserPairing" : "reload")]);
    reload.disabled = locked;
    list.replaceChildren(stateBox("alert", "!", "loadingBrowserError", "loadingBrowserErrorHelp", reload));
    return;
  }
  if (clients.list.length === 0) {
    clients.renderKey = "";
    setHidden(newPairing, true);
    const add = make("button", { type: "button", class: "primary", "data-add-browser": "" }, [text(cancelling ? "cancellingBrowserPairing" : "addFirstBrowser")]);
    add.disabled = locked;
    list.replaceChildren(stateBox("status", "+", "noBrowsers", "noBrowsersHelp", add));
    return;
  }
  setHidden(newPairing, false);
  newPairing.disabled = locked;
  const now = Date.now();
  const online = onlineIds(state.bootstrap?.relay, now);
  // Status events redraw the list often; whoever was on a row keeps their place.
  const focused = focusedCard(list);
  const language = currentLanguage();
  if (compact.built) {
    const key = JSON.stringify([language, clients.list, online, Math.floor(now / 60000)]);
    if (key === clients.renderKey) {
      for (const button of list.querySelectorAll<HTMLButtonElement>("[data-revoke-browser]")) button.disabled = locked;
      return;
    }
    clients.renderKey = key;
    const rows = { online: [] as HTMLElement[], other: [] as HTMLElement[] };
    for (const client of clients.list) {
      const isOnline = online.includes(client.id);
      rows[isOnline ? "online" : "other"].push(compactRow(client, isOnline, openCards.has(client.id), locked, language, now));
    }
    const groups: HTMLElement[] = [];
    if (rows.online.length) groups.push(group("deviceOnlineGroup", rows.online));
    if (rows.other.length) groups.push(group("deviceOtherGroup", rows.other));
    list.replaceChildren(...groups);
  } else list.replaceChildren(...clients.list.map((client) => onePageRow(client, locked, language)));
  if (focused) {
    const row = list.querySelector<HTMLElement>(`[data-browser-id="${CSS.escape(focused.id)}"]`);
    const target = focused.revoke || !compact.built ? row?.querySelector<HTMLElement>("[data-revoke-browser]") : row?.querySelector<HTMLElement>("summary");
    target?.focus({ preventScroll: true });
  }
}

// ---------------------------------------------------------------- focus

// Where focus goes after a pairing or a revocation.
export function pairingEntry(): HTMLElement {
  if (compact.built && compact.screen === "home") return element("minimal-connect");
  const newPairing = element("new-pairing");
  if (!newPairing.classList.contains("is-hidden")) return newPairing;
  return element("browser-list").querySelector<HTMLElement>("[data-add-browser]") ?? newPairing;
}

// After a pairing or sign-in completed, or a client pairing ended with focus in its panel: focus
// goes where the next pairing starts, else to the status card, as at the first load. Chosen on
// the next frame, when the page shows what the answer brought. A pairing begun meanwhile places
// focus itself; `unlessMoved`: only while focus still waits on the status card or is adrift, so a
// late list answer takes it from no control the user went on to.
export function focusAfterPairing(options: { unlessMoved?: boolean } = {}): void {
  requestAnimationFrame(() => {
    if (!state.bootstrap || !canShowHome(state.bootstrap) || state.pairing.phase !== "idle") return;
    const card = element("status-card");
    if (options.unlessMoved && !focusAdrift(card)) return;
    const target = [pairingEntry(), card].find(canTakeFocus);
    if (target) focusInView(target);
  });
}

// Brought into view too: the revoked client's row may have scrolled "Connect new client" out of
// the window, which the focus alone would leave there.
function focusAfterRevoke(): void {
  focusSoonInView(state.bootstrap && canShowHome(state.bootstrap) ? pairingEntry() : element("login-button"));
}

// ---------------------------------------------------------------- revoking

function revokeBlocked(): boolean {
  const f = state.flags;
  return !clients.chosen || f.browserRevokeInFlight || f.relayStartInFlight || f.workspacePickerInFlight ||
    f.nativeLanguageReconciliationInFlight !== null || f.browserPairingCancellationInFlight ||
    f.agentActionInFlight !== null || f.installingUpdate;
}

function chooseClient(id: string): void {
  const client = clients.list.find((entry) => entry.id === id);
  if (!client) return;
  clients.chosen = client;
  element("revoke-browser-name").textContent = client.name;
  openDialog(element<HTMLDialogElement>("revoke-browser-dialog"));
}

export async function confirmRevoke(): Promise<void> {
  const dialog = element<HTMLDialogElement>("revoke-browser-dialog");
  // The dialog's close event, which forgets the chosen client, may come a frame after it closed.
  if (revokeBlocked() || !dialog.open) return;
  const chosen = clients.chosen!;
  const confirm = element<HTMLButtonElement>("confirm-revoke-browser");
  const keep = element<HTMLButtonElement>("cancel-revoke-browser");
  confirm.setAttribute("aria-busy", "true");
  confirm.setAttribute("aria-disabled", "true");
  setI18n(confirm, "revoking");
  keep.disabled = true;
  setFlag("browserRevokeInFlight", true);
  try {
    const eventsBefore = state.relayEvents;
    const answer = await host.revokeBrowserAuthorization(chosen.id);
    patchBootstrap(() => answer);
    clients.revision.invalidate();
    clients.list = clients.list.filter((entry) => entry.id !== chosen.id);
    dialog.close();
    applyBootstrap(answer, eventsBefore);
    showToastText("revoked", { name: chosen.name });
    clients.chosen = null;
    focusAfterRevoke();
  } catch (error) {
    await reloadBootstrap().catch(() => undefined);
    if (state.bootstrap && canShowHome(state.bootstrap)) await loadClientList();
    if (!state.bootstrap || !canShowHome(state.bootstrap) || !clients.list.some((entry) => entry.id === chosen.id)) {
      dialog.close();
      clients.chosen = null;
      focusAfterRevoke();
    }
    toastFailure(error, "browser_access_failed");
  } finally {
    confirm.removeAttribute("aria-busy");
    confirm.removeAttribute("aria-disabled");
    setI18n(confirm, "revokeAccess");
    keep.disabled = false;
    setFlag("browserRevokeInFlight", false);
    if (dialog.open && clients.chosen) focusSoon(confirm);
  }
}

// ---------------------------------------------------------------- input

let attached = false;

function attach(): void {
  if (attached) return;
  attached = true;
  const list = element("browser-list");
  list.tabIndex = -1;
  list.addEventListener("click", (event) => {
    const target = event.target as HTMLElement;
    const summary = target.closest<HTMLElement>("summary");
    if (summary && state.pairing.mode === "browser" && state.pairing.phase === "waiting") {
      // A click on a device while a new client waits to be connected cancels that connection
      // and shows the device instead.
      event.preventDefault();
      const card = summary.closest<HTMLDetailsElement>("details");
      compactHooks.cancelPairing();
      showScreen("devices", false);
      if (card) card.open = true;
      summary.focus();
      return;
    }
    if (state.flags.nativeLanguageReconciliationInFlight || state.flags.browserPairingCancellationInFlight) return;
    const button = target.closest<HTMLButtonElement>("button");
    if (!button || button.disabled) return;
    if (button.hasAttribute("data-add-browser")) compactHooks.startBrowserPairing();
    else if (button.hasAttribute("data-reload-browsers")) void reloadClientList();
    else if (button.dataset.revokeBrowser) chooseClient(button.dataset.revokeBrowser);
  });
  const dialog = element<HTMLDialogElement>("revoke-browser-dialog");
  element("confirm-revoke-browser").addEventListener("click", () => void confirmRevoke());
  dialog.addEventListener("cancel", (event) => {
    if (state.flags.browserRevokeInFlight) event.preventDefault();
  });
  dialog.addEventListener("close", () => {
    if (!state.flags.browserRevokeInFlight) clients.chosen = null;
  });
  document.addEventListener("visibilitychange", () => {
    // Shown again: the marks may have expired meanwhile.
    if (followVisibility()) refreshWhileSeen();
  });
}

// Online marks expire and relative times move on, so the compact list is redrawn while seen,
// and only then: a hidden window wakes the page for nothing.
let refreshTimer: ReturnType<typeof setInterval> | null = null;

function refreshWhileSeen(): void {
  if (state.bootstrap && canShowHome(state.bootstrap)) renderClientList();
}

// Starts or stops the redraw; true when it was started now.
function followVisibility(): boolean {
  const seen = compact.built && document.visibilityState === "visible";
  if (seen && refreshTimer === null) {
    refreshTimer = setInterval(refreshWhileSeen, COMPACT_REFRESH_MS);
    return true;
  }
  if (!seen && refreshTimer !== null) {
    clearInterval(refreshTimer);
    refreshTimer = null;
  }
  return false;
}
