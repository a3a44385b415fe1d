// How the sign-in view, the pairing panel and the compact pairing screen show the pairing
// state: texts by phase, the code and its QR code, the expiry countdown, and the two helpers
// "Open on this computer" and "Copy connection link".
import { host } from "../commands";
import { compact } from "../compact";
import { currentLanguage, errorText, text, type TextKey, type ToastMessage } from "../i18n/catalogue";
import { directionOf } from "../i18n/languages";
import { state, type PairingPhase } from "../state";
import { showMessage } from "../toast";
import { element, focusSoon, setHidden, setI18n } from "../ui";
import { revealWithFocus } from "../keyboard-focus";
import { pairingQrPayload } from "./codes";

export const QR_OPTIONS = {
  errorCorrectionLevel: "M" as const,
  margin: 2,
  width: 148,
  color: { dark: "#173f35ff", light: "#ffffffff" },
};

const drawnAttempt = new Map<string, number>();
const revealedAttempt = new Map<string, number>();
let copying = false;
let opening = false;

function isMac(): boolean {
  return state.bootstrap?.platform?.os === "macos";
}

export function linkAvailable(): boolean {
  const p = state.pairing;
  return p.shownId !== "" && (p.phase === "waiting" || p.phase === "recovering");
}

export function pairingPageUrl(): string {
  const origin = (state.bootstrap?.config?.server_url ?? "").replace(/\/+$/, "");
  return `${origin}/?pair=${encodeURIComponent(state.pairing.shownId)}`;
}

const SIGN_IN_BUTTON: Record<PairingPhase, [TextKey, TextKey]> = {
  idle: ["signInQuellora", "openBrowser"],
  starting: ["openingDesktopLogin", "creatingSecureConnection"],
  waiting: ["waitingDesktopLogin", "waitingBrowser"],
  recovering: ["waitingDesktopLogin", "waitingConnection"],
  finishing: ["finishingDesktopLogin", "pairingFinishing"],
};

function signInNote(phase: PairingPhase, mac: boolean, hasCode: boolean): TextKey {
  // The host's language is being brought in line with the page's: sign-in waits for it.
  if (phase === "idle" && state.flags.nativeLanguageReconciliationInFlight !== null) return "finishingSetup";
  if (mac) return phase === "idle" ? "desktopLoginNote" : SIGN_IN_BUTTON[phase][0];
  switch (phase) {
    case "idle":
      return "loginNote";
    case "starting":
      return "creatingSecureConnection";
    case "waiting":
      return "pairingPrivacy";
    case "recovering":
      return hasCode ? "pairingReconnecting" : "pairingStartReconnecting";
    case "finishing":
      return "waitingConfirmation";
  }
}

// Shows the code; when it first appears for an attempt, scrolls it into view with the focused
// control: at the window's default size both can sit below the fold.
function showCode(id: string, code: string): void {
  const target = element(id);
  target.textContent = code;
  const attempt = state.pairing.attempt;
  if (!code || revealedAttempt.get(id) === attempt) return;
  revealedAttempt.set(id, attempt);
  revealWithFocus(target);
}

function messageText(message: ToastMessage): string {
  return message.kind === "translation" ? text(message.key, message.values) : errorText(message.code);
}

export function renderSignInView(): void {
  const p = state.pairing;
  const mac = isMac();
  const hasCode = p.code !== "" && p.mode === "initial";
  const view = element("login-view");
  view.classList.toggle("is-pairing", hasCode);
  const button = element<HTMLButtonElement>("login-button");
  const installing = state.flags.installingUpdate;
  button.disabled = installing;
  const busy = p.phase !== "idle" || state.flags.nativeLanguageReconciliationInFlight !== null;
  if (busy) button.setAttribute("aria-busy", "true");
  else button.removeAttribute("aria-busy");
  if (busy || installing) button.setAttribute("aria-disabled", "true");
  else button.removeAttribute("aria-disabled");
  setI18n(button, SIGN_IN_BUTTON[p.phase][mac ? 0 : 1]);
  setI18n(element("login-title"), mac ? "signInQuellora" : hasCode ? "loginCodeTitle" : "connectDevice");
  setI18n(element("login-copy"), mac ? "desktopLoginIntro" : hasCode ? "loginCodeHelp" : "loginIntro");
  const cancel = element<HTMLButtonElement>("login-cancel-pairing");
  setHidden(cancel, p.phase === "idle");
  cancel.disabled = p.phase === "finishing";
  showCode("pairing-code", hasCode ? p.code : "");
  setHidden(element("login-pairing-options"), mac || !hasCode);
  renderLinkButtons("login-open-pairing-page", "login-copy-pairing-link");
  const note = element("login-note");
  if (p.phase === "idle" && p.lastError && state.flags.nativeLanguageReconciliationInFlight === null) {
    delete note.dataset.i18n;
    note.textContent = messageText(p.lastError);
    note.dataset.tone = "error";
    note.setAttribute("role", "alert");
    note.setAttribute("aria-live", "assertive");
  } else {
    setI18n(note, signInNote(p.phase, mac, hasCode));
    note.dataset.tone = "status";
    note.setAttribute("role", "status");
    note.setAttribute("aria-live", "polite");
  }
  renderPairingControls();
}

const PANEL: Record<PairingPhase, [TextKey, TextKey | null, TextKey | null]> = {
  idle: ["addBrowser", null, null],
  starting: ["addBrowserBusy", "creatingSecureConnection", "preparingStage"],
  waiting: ["waitingConfirmation", "waitStatus", "waitStage"],
  recovering: ["waitingConnection", "pairingReconnecting", "reconnectingStage"],
  finishing: ["addBrowserBusy", "browserConfirmed", "almostDone"],
};

function setOptionalText(target: HTMLElement, key: TextKey | null): void {
  if (key) setI18n(target, key);
  else {
    delete target.dataset.i18n;
    target.textContent = "";
  }
}

export function renderPairingControls(): void {
  const compactLayout = compact.built;
  const p = state.pairing;
  const browser = p.mode === "browser";
  const hasCode = browser && p.code !== "";
  setHidden(element("pairing-panel"), !(browser && p.phase !== "idle"));
  let [buttonKey, statusKey, stepKey] = PANEL[p.phase];
  if (p.phase === "waiting" && !hasCode) [buttonKey, statusKey, stepKey] = PANEL.idle;
  if (p.phase === "recovering" && !hasCode) statusKey = "pairingStartReconnecting";
  const newPairing = element<HTMLButtonElement>("new-pairing");
  const label: TextKey = state.flags.browserPairingCancellationInFlight
    ? "cancellingBrowserPairing"
    : compactLayout && p.phase === "idle" ? "minimalConnect" : buttonKey;
  setI18n(newPairing, label);
  showCode("replacement-pairing-code", hasCode ? p.code : "");
  setHidden(element("replacement-pairing-options"), !hasCode);
  setOptionalText(element("pairing-panel-status"), browser ? statusKey : null);
  setOptionalText(element("pairing-stage"), browser ? stepKey : null);
  const cancel = element<HTMLButtonElement>("cancel-pairing");
  cancel.disabled = p.phase === "finishing";
  setI18n(cancel, p.phase === "finishing" ? "pairingFinishing" : "cancel");
  renderLinkButtons("open-pairing-page", "copy-pairing-link");
  renderExpiry();
  drawPairingQrCodes();
}

function renderLinkButtons(openId: string, copyId: string): void {
  const available = linkAvailable();
  const open = element<HTMLButtonElement>(openId);
  const copy = element<HTMLButtonElement>(copyId);
  open.disabled = !available || opening;
  copy.disabled = !available || copying;
  setI18n(copy, copying ? "copyingLink" : "copyLink");
}

function formatCountdown(remainingSeconds: number): string {
  const language = currentLanguage();
  const minutes = new Intl.NumberFormat(language, { useGrouping: false }).format(Math.floor(remainingSeconds / 60));
  const seconds = new Intl.NumberFormat(language, { useGrouping: false, minimumIntegerDigits: 2 }).format(remainingSeconds % 60);
  const countdown = `${minutes}:${seconds}`;
  return directionOf(language) === "rtl" ? `\u2066${countdown}\u2069` : countdown;
}

export function renderExpiry(): void {
  const p = state.pairing;
  let line = "";
  if (p.code && Number.isFinite(p.expiresAt) && p.expiresAt > 0) {
    const remaining = Math.max(0, Math.ceil((p.expiresAt - Date.now()) / 1000));
    line = text("pairingExpiresIn", { time: formatCountdown(remaining) });
  }
  const login = element("login-pairing-expiry");
  const panel = element("replacement-pairing-expiry");
  login.textContent = p.mode === "initial" ? line : "";
  panel.textContent = p.mode === "browser" ? line : "";
  setHidden(login, !(p.mode === "initial" && line));
  setHidden(panel, !(p.mode === "browser" && line));
}

type QrLibrary = typeof import("qrcode");
let qrLibrary: Promise<QrLibrary> | null = null;

function loadQr(): Promise<QrLibrary> {
  if (!qrLibrary) {
    qrLibrary = import("qrcode");
    qrLibrary.catch(() => (qrLibrary = null));
  }
  return qrLibrary;
}

export function drawPairingQrCodes(): void {
  const p = state.pairing;
  if (!p.code) return;
  if (p.mode === "initial") drawOne("login-pairing-qr", "scanToOpen");
  else if (p.mode === "browser") drawOne("replacement-pairing-qr", "scanOtherDevice");
}

function drawOne(canvasId: string, readyKey: TextKey): void {
  const p = state.pairing;
  let payload: string;
  try {
    payload = pairingQrPayload(p.shownId, p.code);
  } catch {
    return;
  }
  const attempt = p.attempt;
  if (drawnAttempt.get(canvasId) === attempt) return;
  drawnAttempt.set(canvasId, attempt);
  const canvas = element<HTMLCanvasElement>(canvasId);
  const status = element(`${canvasId}-status`);
  canvas.setAttribute("aria-busy", "true");
  canvas.setAttribute("aria-hidden", "true");
  canvas.removeAttribute("aria-label");
  setI18n(status, "qrPreparing");
  status.dataset.tone = "status";
  const offscreen = document.createElement("canvas");
  loadQr()
    .then((qr) => qr.toCanvas(offscreen, payload, QR_OPTIONS))
    .then(
      () => {
        if (drawnAttempt.get(canvasId) !== attempt) return;
        canvas.width = offscreen.width;
        canvas.height = offscreen.height;
        canvas.getContext("2d")?.drawImage(offscreen, 0, 0);
        canvas.removeAttribute("aria-busy");
        canvas.removeAttribute("aria-hidden");
        canvas.setAttribute("role", "img");
        canvas.dataset.i18nAriaLabel = "scanAria";
        canvas.setAttribute("aria-label", text("scanAria"));
        setI18n(status, readyKey);
      },
      () => {
        if (drawnAttempt.get(canvasId) !== attempt) return;
        drawnAttempt.delete(canvasId);
        canvas.removeAttribute("aria-busy");
        clearCanvas(canvas);
        setI18n(status, "qrFailed");
        status.dataset.tone = "error";
        canvas.setAttribute("aria-hidden", "true");
      },
    );
}

function clearCanvas(canvas: HTMLCanvasElement): void {
  canvas.getContext("2d")?.clearRect(0, 0, canvas.width, canvas.height);
  canvas.removeAttribute("aria-label");
  delete canvas.dataset.i18nAriaLabel;
}

export function clearPairingQrCodes(): void {
  for (const id of ["login-pairing-qr", "replacement-pairing-qr"]) {
    drawnAttempt.delete(id);
    const canvas = document.getElementById(id) as HTMLCanvasElement | null;
    if (!canvas) continue;
    canvas.removeAttribute("aria-busy");
    clearCanvas(canvas);
  }
}

const OPEN_BUTTONS = ["login-open-pairing-page", "open-pairing-page"];
const COPY_BUTTONS = ["login-copy-pairing-link", "copy-pairing-link"];

function markBusy(ids: string[], busy: boolean): void {
  for (const id of ids) {
    const button = element<HTMLButtonElement>(id);
    if (busy) {
      button.setAttribute("aria-busy", "true");
      button.setAttribute("aria-disabled", "true");
      button.disabled = true;
    } else {
      button.removeAttribute("aria-busy");
      button.removeAttribute("aria-disabled");
    }
  }
}

export async function copyPairingLink(focus: HTMLElement | null): Promise<void> {
  if (!linkAvailable() || copying || !state.bootstrap || !state.pairing.shownId) return;
  copying = true;
  markBusy(COPY_BUTTONS, true);
  for (const id of COPY_BUTTONS) setI18n(element(id), "copyingLink");
  try {
    await navigator.clipboard.writeText(pairingPageUrl());
    showMessage({ kind: "translation", key: "linkCopied" });
  } catch {
    showMessage({ kind: "translation", key: "clipboardFailed" });
  } finally {
    copying = false;
    markBusy(COPY_BUTTONS, false);
    renderLinkButtons("login-open-pairing-page", "login-copy-pairing-link");
    renderLinkButtons("open-pairing-page", "copy-pairing-link");
    if (focus && linkAvailable()) focusSoon(focus);
  }
}

export async function launchPairingPage(focus: HTMLElement | null, announce = true): Promise<void> {
  if (!linkAvailable() || opening) return;
  opening = true;
  markBusy(OPEN_BUTTONS, true);
  try {
    await host.openPairingPage(state.pairing.shownId);
    if (announce) showMessage({ kind: "translation", key: "pairingPageOpened" });
  } catch (error) {
    const code = (error as { code?: unknown }).code;
    showMessage({ kind: "desktop-error", code: typeof code === "string" ? (code as never) : "open_web_failed" });
  } finally {
    opening = false;
    markBusy(OPEN_BUTTONS, false);
    renderLinkButtons("login-open-pairing-page", "login-copy-pairing-link");
    renderLinkButtons("open-pairing-page", "copy-pairing-link");
    if (focus && linkAvailable()) focusSoon(focus);
  }
}
