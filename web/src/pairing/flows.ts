// The three ways of connecting this computer, run from the window: the first pairing, the
// desktop sign-in through the browser, and pairing a further client. One attempt at a time;
// a newer attempt number makes every older attempt stop at its next step without showing
// anything, and the attempt's abort controller cuts its running requests short.
import { DesktopCommandError, host, type DesktopErrorCode } from "../commands";
import { text, type ToastMessage } from "../i18n/catalogue";
import { applyBootstrap } from "../actions/bootstrap";
import { reconcileHostLanguage } from "../actions/language";
import { isBusy, pairingCancellations, pairingChanged, setBootstrap, setPairingPhase, state } from "../state";
import { showMessage } from "../toast";
import { canShowHome, type Bootstrap } from "../types";
import { base64url } from "./codes";
import { PAIRING_PROTOCOL } from "./labels";
import { deviceDisplayName } from "../device-name";
import { PairingCancelledError, PairingFlowError, PairingRequestError, serviceRequest } from "./service";

export const PAIRING_WINDOW_MS = 600_000;
export const RETRY_PAUSE_MS = 1_000;
export const POLL_INTERVAL_MS = 1_000;

const REQUEST_ID = /^dlogin_[A-Za-z0-9_-]{43}$/;
const POLL_SECRET = /^[A-Za-z0-9_-]{43}$/;
const DEVICE_ID = /^dev_[0-9a-f]{32}$/;
const EMAIL = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;
const ACCOUNT_NAME = /^[A-Za-z0-9._-]{3,64}$/;

// What the flows need from the views; the shell fills these in.
export const pairingHooks = {
  // After a completed pairing or sign-in: the client list loaded again, and focus given to
  // where the next pairing starts.
  completed: (): void => undefined,
  // A client pairing ended otherwise (cancelled, expired or failed), before its panel goes.
  clientPairingEnded: (): void => undefined,
  openPairingPage: (): Promise<void> => Promise.resolve(),
  clearQrCodes: (): void => undefined,
  renderExpiry: (): void => undefined,
  afterReset: (): void => undefined,
  compactLayout: (): boolean => false,
  showRegeneratePrompt: (_shown: boolean): void => undefined,
  regeneratePromptShown: (): boolean => false,
};

let controller: AbortController | null = null;
let ticker: ReturnType<typeof setInterval> | null = null;
const origins = new Map<string, string>();

export const cancellations = pairingCancellations;

type ExchangeModule = typeof import("./exchange");
let exchangeModule: Promise<ExchangeModule> | null = null;

// The curve, hash and scrypt code is fetched on the first pairing only, and kept.
export function loadExchange(): Promise<ExchangeModule> {
  if (!exchangeModule) {
    exchangeModule = import("./exchange");
    exchangeModule.catch(() => (exchangeModule = null));
  }
  return exchangeModule;
}

function ensureCurrentAttempt(attempt: number): void {
  if (attempt !== state.pairing.attempt) throw new PairingCancelledError();
}

function newAttempt(): number {
  state.pairing.attempt += 1;
  return state.pairing.attempt;
}

function wait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    signal.addEventListener("abort", done, { once: true });
    function done() {
      clearTimeout(timer);
      signal.removeEventListener("abort", done);
      resolve();
    }
  });
}

async function pauseBeforeRetry(attempt: number, signal: AbortSignal): Promise<void> {
  setPairingPhase("recovering");
  pairingChanged();
  await wait(RETRY_PAUSE_MS, signal);
  ensureCurrentAttempt(attempt);
}

const isRetryable = (failure: unknown) => failure instanceof PairingRequestError && failure.retryable;

export function newToken(): string {
  return base64url(crypto.getRandomValues(new Uint8Array(32)));
}

export async function tokenHash(token: string): Promise<string> {
  const { sha256 } = await import("@noble/hashes/sha2.js");
  return [...sha256(new TextEncoder().encode(token))].map((byte) => byte.toString(16).padStart(2, "0")).join("");
}

export function pairingPageUrl(origin: string, pairingId: string): string {
  return `${origin.replace(/\/+$/, "")}/?pair=${encodeURIComponent(pairingId)}`;
}

const pairingPath = (pairingId: string) => `/api/pairings/${encodeURIComponent(pairingId)}`;

interface PairingRecord {
  status?: unknown;
  protocol?: unknown;
  mode?: unknown;
  initiator_share?: unknown;
  expires_at?: unknown;
  responder_share?: unknown;
  responder_confirm?: unknown;
  browser_id?: unknown;
}

interface StartRecord {
  pairing_id: string;
  protocol: string;
  initiator_share: string;
}

async function registerInitialPairing(attempt: number, start: StartRecord, signal: AbortSignal, origin: string) {
  const deadline = Date.now() + PAIRING_WINDOW_MS;
  while (Date.now() < deadline) {
    ensureCurrentAttempt(attempt);
    try {
      return await serviceRequest<{ expires_at?: unknown } | null>("/api/pairings/start", { method: "POST", body: start, signal }, origin);
    } catch (failure) {
      ensureCurrentAttempt(attempt);
      if (failure instanceof PairingRequestError && failure.code === "pairing_exists") {
        // An earlier try may have reached the service although its answer was lost.
        try {
          const record = await serviceRequest<PairingRecord | null>(pairingPath(start.pairing_id), { signal }, origin);
          ensureCurrentAttempt(attempt);
          if (record?.protocol === PAIRING_PROTOCOL && record.mode === "initial" &&
            record.initiator_share === start.initiator_share && record.status !== "paired")
            return { expires_at: record.expires_at };
          throw new PairingFlowError("secureConnectionFailed");
        } catch (readFailure) {
          if (!isRetryable(readFailure)) throw readFailure;
        }
      } else if (!isRetryable(failure)) throw failure;
    }
    await pauseBeforeRetry(attempt, signal);
  }
  throw new PairingFlowError("secureConnectionFailed");
}

async function waitForPairingResponse(attempt: number, pairingId: string, signal: AbortSignal, origin: string) {
  const deadline = state.pairing.expiresAt || Date.now() + PAIRING_WINDOW_MS;
  while (Date.now() < deadline) {
    ensureCurrentAttempt(attempt);
    let record: PairingRecord | null;
    try {
      record = await serviceRequest<PairingRecord | null>(pairingPath(pairingId), { signal }, origin);
    } catch (failure) {
      ensureCurrentAttempt(attempt);
      if (!isRetryable(failure)) throw failure;
      await pauseBeforeRetry(attempt, signal);
      continue;
    }
    ensureCurrentAttempt(attempt);
    if (state.pairing.phase === "recovering") {
      setPairingPhase("waiting");
      pairingChanged();
    }
    if (record?.status === "responded") return record;
    if (record?.status === "paired") throw new PairingFlowError("pairingUsed");
    await wait(POLL_INTERVAL_MS, signal);
  }
  throw new PairingFlowError("pairingExpired");
}

export function startExpiryCountdown(expiresAt: unknown): void {
  stopTicker();
  const parsed = typeof expiresAt === "string" ? Date.parse(expiresAt) : NaN;
  state.pairing.expiresAt = Number.isFinite(parsed) ? parsed : Date.now() + PAIRING_WINDOW_MS;
  pairingHooks.renderExpiry();
  ticker = setInterval(() => {
    const p = state.pairing;
    if (p.code && (p.phase === "waiting" || p.phase === "recovering") && p.expiresAt > 0 && Date.now() >= p.expiresAt)
      expirePairing();
    else pairingHooks.renderExpiry();
  }, 1_000);
}

function stopTicker(): void {
  if (ticker !== null) clearInterval(ticker);
  ticker = null;
}

export function resetPairingState(): void {
  controller?.abort();
  controller = null;
  stopTicker();
  const p = state.pairing;
  p.mode = null;
  setPairingPhase("idle");
  p.code = "";
  p.shownId = "";
  p.expiresAt = 0;
  pairingHooks.clearQrCodes();
  pairingHooks.renderExpiry();
  void reconcileHostLanguage();
}

export interface CancellationOutcome {
  ok: boolean;
  error?: unknown;
}

export function cancelRemoteClientPairing(pairingId: string, report = false, remove = false): Promise<boolean> {
  return cancellations
    .enqueue(pairingId, remove, async (): Promise<CancellationOutcome> => {
      const origin = origins.get(pairingId) ?? state.bootstrap?.config?.server_url ?? "";
      try {
        await host.cancelBrowserPairing(pairingId, origin);
        return { ok: true };
      } catch (error) {
        return { ok: false, error };
      }
    })
    .then((outcome) => {
      if (!outcome.ok && report) showMessage({ kind: "desktop-error", code: "browser_access_failed" });
      return outcome.ok;
    });
}

function failureMessage(failure: unknown, fallback: DesktopErrorCode): ToastMessage {
  if (failure instanceof DesktopCommandError) return { kind: "desktop-error", code: failure.code ?? fallback };
  if (failure instanceof PairingFlowError) return { kind: "translation", key: failure.translationKey };
  return { kind: "translation", key: "secureConnectionFailed" };
}

function canStart(): boolean {
  return state.bootstrap !== null && !isBusy() && state.pairing.phase === "idle" && !cancellations.active;
}

function beginAttempt(mode: "initial" | "browser"): { attempt: number; signal: AbortSignal } {
  const attempt = newAttempt();
  controller?.abort();
  controller = new AbortController();
  const p = state.pairing;
  p.mode = mode;
  setPairingPhase("starting");
  p.code = "";
  p.shownId = "";
  pairingChanged();
  return { attempt, signal: controller.signal };
}

export async function startPairingFlow(mode: "initial" | "browser"): Promise<void> {
  if (!canStart()) return;
  if (mode === "browser" && !canShowHome(state.bootstrap)) return;
  const p = state.pairing;
  if (mode === "initial") p.lastError = null;
  const origin = state.bootstrap?.config?.server_url ?? "";
  const deviceId = state.bootstrap?.config?.device_id ?? "";
  pairingHooks.showRegeneratePrompt(false);
  const { attempt, signal } = beginAttempt(mode);
  let clientPairingId = "";
  try {
    const { beginPairingExchange, finishPairingExchange } = await loadExchange();
    const exchange = await beginPairingExchange();
    if (mode === "browser") {
      clientPairingId = exchange.pairingId;
      origins.set(clientPairingId, origin);
      if (attempt === p.attempt) p.shownId = clientPairingId;
    }
    ensureCurrentAttempt(attempt);
    const start: StartRecord = { pairing_id: exchange.pairingId, protocol: PAIRING_PROTOCOL, initiator_share: exchange.initiatorShare };
    let expiresAt: unknown;
    if (mode === "initial") {
      const answer = await registerInitialPairing(attempt, start, signal, origin);
      expiresAt = typeof answer?.expires_at === "string" ? answer.expires_at : undefined;
    } else {
      const answer = await host.startBrowserPairing({ ...start, server_url: origin, expected_device_id: deviceId });
      expiresAt = answer?.expires_at;
    }
    ensureCurrentAttempt(attempt);
    p.shownId = exchange.pairingId;
    p.code = exchange.code;
    startExpiryCountdown(expiresAt);
    setPairingPhase("waiting");
    pairingChanged();
    if (mode === "initial") {
      await pairingHooks.openPairingPage();
      ensureCurrentAttempt(attempt);
    }
    const record = await waitForPairingResponse(attempt, exchange.pairingId, signal, origin);
    if (typeof record.responder_share !== "string" || typeof record.responder_confirm !== "string")
      throw new PairingFlowError("handshakeIncomplete");
    setPairingPhase("finishing");
    pairingChanged();
    const finished = await finishPairingExchange(exchange, record.responder_share, record.responder_confirm);
    ensureCurrentAttempt(attempt);
    let bootstrap: Bootstrap;
    let eventsBefore: number;
    if (mode === "initial") {
      const token = newToken();
      const answer = await serviceRequest<{ device_id?: unknown; browser_id?: unknown } | null>(
        `${pairingPath(exchange.pairingId)}/complete`,
        { method: "POST", body: { desktop_confirm: finished.desktopConfirm, relay_token_hash: await tokenHash(token), name: deviceDisplayName(state.bootstrap?.platform, text) }, signal },
        origin,
      );
      ensureCurrentAttempt(attempt);
      eventsBefore = state.relayEvents;
      bootstrap = await host.completePairing({
        server_url: origin, expected_device_id: deviceId, device_id: String(answer?.device_id ?? ""),
        browser_id: String(answer?.browser_id ?? ""), device_token: token, e2ee_key: finished.contentKey,
      });
    } else {
      if (typeof record.browser_id !== "string" || record.browser_id === "") throw new PairingFlowError("browserIdMissing");
      eventsBefore = state.relayEvents;
      bootstrap = await host.completeBrowserPairing({
        server_url: origin, expected_device_id: deviceId, e2ee_key: finished.contentKey, pairing_id: exchange.pairingId,
        browser_id: record.browser_id, desktop_confirm: finished.desktopConfirm,
      });
    }
    ensureCurrentAttempt(attempt);
    resetPairingState();
    applyBootstrap(bootstrap, eventsBefore);
    pairingHooks.completed();
    showMessage({ kind: "translation", key: mode === "browser" ? "browserAdded" : "deviceConnected" });
  } catch (failure) {
    const cancelled = attempt !== p.attempt || failure instanceof PairingCancelledError;
    const cancellation = clientPairingId ? cancelRemoteClientPairing(clientPairingId, cancelled, true) : Promise.resolve(true);
    if (!cancelled && mode === "browser") pairingHooks.clientPairingEnded();
    if (!cancelled) resetPairingState();
    await cancellation;
    if (cancelled) return;
    const message = failureMessage(failure, "pairing_failed");
    if (mode === "initial") p.lastError = message;
    await rereadBootstrap();
    showMessage(message);
  }
}

async function rereadBootstrap(): Promise<void> {
  try {
    setBootstrap(await host.bootstrap(), { preserveSettingsDraft: true });
  } catch {
    pairingChanged();
  }
}

interface DesktopLoginStart {
  request_id?: unknown;
  poll_secret?: unknown;
  expires_at?: unknown;
}

interface DesktopLoginStatus {
  status?: unknown;
  device_id?: unknown;
  account_email?: unknown;
}

export async function startDesktopSignIn(): Promise<void> {
  if (!canStart()) return;
  const p = state.pairing;
  const origin = state.bootstrap?.config?.server_url ?? "";
  const deviceId = state.bootstrap?.config?.device_id ?? "";
  p.lastError = null;
  pairingHooks.showRegeneratePrompt(false);
  const { attempt, signal } = beginAttempt("initial");
  let requestId = "";
  let pollSecret = "";
  let completed = false;
  const token = newToken();
  try {
    const started = await serviceRequest<DesktopLoginStart | null>(
      "/api/desktop-login/start",
      { method: "POST", body: { relay_token_hash: await tokenHash(token), name: deviceDisplayName(state.bootstrap?.platform, text) }, signal },
      origin,
    );
    if (typeof started?.request_id === "string" && typeof started.poll_secret === "string") {
      requestId = started.request_id;
      pollSecret = started.poll_secret;
    }
    ensureCurrentAttempt(attempt);
    if (!REQUEST_ID.test(requestId) || !POLL_SECRET.test(pollSecret)) throw new PairingFlowError("signInError");
    p.shownId = requestId;
    startExpiryCountdown(started?.expires_at);
    setPairingPhase("waiting");
    pairingChanged();
    await host.openDesktopLoginPage(requestId);
    ensureCurrentAttempt(attempt);
    const until = typeof started?.expires_at === "string" ? Date.parse(started.expires_at) : NaN;
    let approved: DesktopLoginStatus | null = null;
    while (Date.now() < until) {
      const status = await serviceRequest<DesktopLoginStatus | null>(
        `/api/desktop-login/${encodeURIComponent(requestId)}`,
        { headers: { "X-Relay-Desktop-Login-Secret": pollSecret }, signal },
        origin,
      );
      ensureCurrentAttempt(attempt);
      if (status?.status === "approved") {
        approved = status;
        break;
      }
      await wait(POLL_INTERVAL_MS, signal);
      ensureCurrentAttempt(attempt);
    }
    const signedInDevice = typeof approved?.device_id === "string" ? approved.device_id : "";
    const email = typeof approved?.account_email === "string" ? approved.account_email.trim() : "";
    if (!DEVICE_ID.test(signedInDevice) || email.length > 320 || !(EMAIL.test(email) || ACCOUNT_NAME.test(email)))
      throw new PairingFlowError("signInError");
    setPairingPhase("finishing");
    pairingChanged();
    const eventsBefore = state.relayEvents;
    const completion = host.completeDesktopLogin({
      server_url: origin, expected_device_id: deviceId, device_id: signedInDevice, device_token: token, account_email: email,
    });
    completed = true;
    const bootstrap = await completion;
    ensureCurrentAttempt(attempt);
    resetPairingState();
    applyBootstrap(bootstrap, eventsBefore);
    pairingHooks.completed();
    showMessage({ kind: "translation", key: "desktopSignedIn" });
  } catch (failure) {
    if (requestId && pollSecret && !completed) {
      // Withdraw the request and have the host revoke the token the service may have issued.
      await Promise.allSettled([
        serviceRequest(`/api/desktop-login/${encodeURIComponent(requestId)}/cancel`,
          { method: "POST", headers: { "X-Relay-Desktop-Login-Secret": pollSecret } }, origin),
        host.abandonDesktopLogin(token, origin),
      ]);
    }
    if (attempt !== p.attempt || failure instanceof PairingCancelledError) return;
    resetPairingState();
    p.lastError = failure instanceof DesktopCommandError
      ? { kind: "desktop-error", code: failure.code }
      : { kind: "translation", key: "signInError" };
    pairingChanged();
    showMessage(p.lastError);
  }
}

export function cancelPairing(): void {
  if (pairingHooks.regeneratePromptShown()) {
    pairingHooks.showRegeneratePrompt(false);
    pairingChanged();
    return;
  }
  const p = state.pairing;
  if (p.phase === "idle" || p.phase === "finishing") return;
  const mode = p.mode;
  newAttempt();
  if (mode === "browser" && p.shownId) void cancelRemoteClientPairing(p.shownId, false, false);
  if (mode === "browser") pairingHooks.clientPairingEnded();
  resetPairingState();
  pairingChanged();
  showMessage({ kind: "translation", key: mode === "browser" ? "browserAddCancelled" : "connectionCancelled" });
}

export function expirePairing(): void {
  const p = state.pairing;
  if (!p.code || (p.phase !== "waiting" && p.phase !== "recovering")) return;
  const mode = p.mode;
  newAttempt();
  if (mode === "browser" && p.shownId) void cancelRemoteClientPairing(p.shownId, false, false);
  if (mode === "browser") pairingHooks.clientPairingEnded();
  resetPairingState();
  if (mode === "initial") p.lastError = { kind: "translation", key: "pairingExpired" };
  if (pairingHooks.compactLayout() && mode === "browser") pairingHooks.showRegeneratePrompt(true);
  pairingChanged();
  showMessage({ kind: "translation", key: "pairingExpired" });
}

// An instance switch or a sign-out ends any attempt, and settles once a running client pairing
// has been withdrawn at the service. A failed withdrawal is not reported; the host ends a hung
// one at its time limit for Relay actions, which bounds the wait. A sign-out clears the pairing
// state at once; an instance switch clears it only after the withdrawal, before it starts. Either
// way the flow's requests stop at once, so the flow's own withdrawal queues behind this one and
// is awaited with it.
export async function abandonPairing(resetAfterWithdrawal = false): Promise<void> {
  const p = state.pairing;
  const browserId = p.mode === "browser" && p.phase !== "idle" ? p.shownId : "";
  newAttempt();
  const withdrawal = browserId ? cancelRemoteClientPairing(browserId, false, true) : null;
  if (resetAfterWithdrawal) controller?.abort();
  else resetAndRender();
  await withdrawal;
  if (resetAfterWithdrawal) resetAndRender();
}

function resetAndRender(): void {
  resetPairingState();
  pairingChanged();
}

// The service origins of started client pairings belong to the service they were started at;
// after an instance switch nothing is sent there any more.
export function forgetPairingOrigins(): void {
  origins.clear();
}
