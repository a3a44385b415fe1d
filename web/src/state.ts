// The page's one working state: the last bootstrap, the busy flags and the counters.
import type { Bootstrap, RelaySnapshot } from "./types";
import { RevisionCounter } from "./revision";
import type { DesktopErrorCode } from "./commands";
import type { ToastMessage } from "./toast";

export interface BusyFlags {
  installingUpdate: boolean;
  pairingInFlight: boolean;
  browserPairingCancellationInFlight: boolean;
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

export type PairingPhase = "idle" | "starting" | "waiting" | "recovering" | "finishing";

export const state = {
  bootstrap: null as Bootstrap | null,
  flags: {
    installingUpdate: false,
    pairingInFlight: false,
    browserPairingCancellationInFlight: false,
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
  } as BusyFlags,
  pairing: {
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
  },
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
