// The page's one working state: the last bootstrap, the busy flags, the pairing state and the
// counters. Changes go through the setters here, which tell the subscribers; the busy rules
// that follow from other state (a pairing or a cancellation running) are read from that state
// rather than kept a second time.
import type { Bootstrap, RelaySnapshot } from "./types";
import { RevisionCounter } from "./revision";
import type { DesktopErrorCode } from "./commands";
import type { ToastMessage } from "./i18n/catalogue";
import { CancellationQueue } from "./pairing/cancellation-queue";

// The flags an operation sets when it starts and clears when it ends.
export interface OperationFlags {
  installingUpdate: boolean;
  configSaveInFlight: boolean;
  settingsSaveInFlight: boolean;
  languageSwitchInFlight: boolean;
  logoutInFlight: boolean;
  browserRevokeInFlight: boolean;
  relayStartInFlight: boolean;
  workspacePickerInFlight: boolean;
  folderAccessRequestInFlight: boolean;
  agentActionInFlight: string | null;
  nativeLanguageReconciliationInFlight: Promise<void> | null;
  instanceSwitchInFlight: boolean;
}

export interface BusyFlags extends OperationFlags {
  // Read from the pairing phase and the cancellation queue.
  readonly pairingInFlight: boolean;
  readonly browserPairingCancellationInFlight: boolean;
}

export type PairingPhase = "idle" | "starting" | "waiting" | "recovering" | "finishing";

// What changed: the whole bootstrap (with how to render it), the Relay snapshot alone, a busy
// flag (or a state the control locks read), the pairing state, or the page's language.
export type Change =
  | { part: "bootstrap"; preserveSettingsDraft: boolean; checkAgents: boolean; firstLoad: boolean; lostHome: boolean }
  | { part: "relay"; fromEvent: boolean }
  | { part: "flags"; flag: keyof OperationFlags | "pairingCancellation" | null; cleared: boolean }
  | { part: "pairing" }
  | { part: "language" };

type Listener = (change: Change) => void;
const listeners: Listener[] = [];

export function subscribe(listener: Listener): () => void {
  listeners.push(listener);
  return () => {
    const index = listeners.indexOf(listener);
    if (index >= 0) listeners.splice(index, 1);
  };
}

function notify(change: Change): void {
  for (const listener of [...listeners]) listener(change);
}

const operationFlags: OperationFlags = {
  installingUpdate: false,
  configSaveInFlight: false,
  settingsSaveInFlight: false,
  languageSwitchInFlight: false,
  logoutInFlight: false,
  browserRevokeInFlight: false,
  relayStartInFlight: false,
  workspacePickerInFlight: false,
  folderAccessRequestInFlight: false,
  agentActionInFlight: null,
  nativeLanguageReconciliationInFlight: null,
  instanceSwitchInFlight: false,
};

const pairing = {
  mode: null as null | "initial" | "browser",
  phase: "idle" as PairingPhase,
  // Incremented by every start, cancel, expiry and abandonment; older attempts stop.
  attempt: 0,
  code: "",
  // The pairing id, or the desktop sign-in's request id.
  shownId: "",
  expiresAt: 0,
  // The sign-in view's pending error, shown on its note while idle.
  lastError: null as ToastMessage | null,
};

// Client-pairing cancellations; while one is queued the page counts as busy.
export const pairingCancellations = new CancellationQueue(() =>
  notify({ part: "flags", flag: "pairingCancellation", cleared: !pairingCancellations.active }),
);

const flags: BusyFlags = Object.defineProperties(operationFlags as BusyFlags, {
  pairingInFlight: { get: () => pairing.phase !== "idle", enumerable: true },
  browserPairingCancellationInFlight: { get: () => pairingCancellations.active, enumerable: true },
});

export const state = {
  bootstrap: null as Bootstrap | null,
  // Read-only outside this module: set with `setFlag`.
  flags: flags as Readonly<BusyFlags>,
  pairing,
  startupAttempt: 0,
  revision: new RevisionCounter(),
  relayEvents: 0,
  lastEventSnapshot: null as RelaySnapshot | null,
  languageSwitches: 0,
  startupFailure: null as DesktopErrorCode | null,
  startupFailureSnapshot: null as RelaySnapshot | null,
  retryRunning: false,
  hostLanguage: { needsReconciliation: false, errorShown: false },
};

export function setFlag<K extends keyof OperationFlags>(name: K, value: OperationFlags[K]): void {
  operationFlags[name] = value;
  notify({ part: "flags", flag: name, cleared: value === false || value === null });
}

// Something the control locks read changed outside the flags (an agent check, say).
export function controlsChanged(): void {
  notify({ part: "flags", flag: null, cleared: false });
}

export function setPairingPhase(phase: PairingPhase): void {
  if (pairing.phase === phase) return;
  pairing.phase = phase;
  notify({ part: "flags", flag: null, cleared: phase === "idle" });
}

// The pairing state other than its phase changed (code, expiry, error).
export function pairingChanged(): void {
  notify({ part: "pairing" });
}

export function setBootstrap(
  bootstrap: Bootstrap,
  options: { preserveSettingsDraft?: boolean; checkAgents?: boolean; firstLoad?: boolean; lostHome?: boolean } = {},
): void {
  state.bootstrap = bootstrap;
  // The record carries the latest snapshot; an event drawn after it would take the place of the
  // signed-in-without-clients face, which only a later event may replace.
  relayEventPending = false;
  notify({
    part: "bootstrap",
    preserveSettingsDraft: options.preserveSettingsDraft ?? false,
    checkAgents: options.checkAgents ?? false,
    firstLoad: options.firstLoad ?? false,
    lostHome: options.lostHome ?? false,
  });
}

// Changes the bootstrap record without rendering it again (a saved setting, say).
export function patchBootstrap(change: (bootstrap: Bootstrap) => Bootstrap): void {
  if (state.bootstrap) state.bootstrap = change(state.bootstrap);
}

// A Relay snapshot answered by a command.
export function setRelay(relay: RelaySnapshot): void {
  if (!state.bootstrap) return;
  state.bootstrap = { ...state.bootstrap, relay };
  notify({ part: "relay", fromEvent: false });
}

// A `relay-status` event. The Relay may change state many times a frame; its snapshot is
// taken at once, and the page renders it at most once per animation frame.
let frameRequested = false;
let relayEventPending = false;

export function noteRelayEvent(snapshot: RelaySnapshot): void {
  state.lastEventSnapshot = snapshot;
  state.relayEvents += 1;
  if (!state.bootstrap) return;
  state.bootstrap = { ...state.bootstrap, relay: snapshot };
  relayEventPending = true;
  if (frameRequested) return;
  frameRequested = true;
  requestAnimationFrame(() => {
    frameRequested = false;
    if (!relayEventPending) return;
    relayEventPending = false;
    notify({ part: "relay", fromEvent: true });
  });
}

export function languageChanged(): void {
  notify({ part: "language" });
}

export function isBusy(): boolean {
  const f = state.flags;
  return (
    f.instanceSwitchInFlight ||
    f.installingUpdate ||
    f.pairingInFlight ||
    f.browserPairingCancellationInFlight ||
    f.configSaveInFlight ||
    f.settingsSaveInFlight ||
    f.languageSwitchInFlight ||
    f.logoutInFlight ||
    f.browserRevokeInFlight ||
    f.relayStartInFlight ||
    f.workspacePickerInFlight ||
    f.folderAccessRequestInFlight ||
    f.agentActionInFlight !== null ||
    f.nativeLanguageReconciliationInFlight !== null
  );
}

// The lock of the pairing controls, the client list and the settings entries.
export function controlsLocked(): boolean {
  const f = state.flags;
  return (
    f.pairingInFlight || f.browserPairingCancellationInFlight || f.configSaveInFlight || f.languageSwitchInFlight ||
    f.relayStartInFlight || f.workspacePickerInFlight || f.agentActionInFlight !== null ||
    f.nativeLanguageReconciliationInFlight !== null || f.installingUpdate
  );
}
