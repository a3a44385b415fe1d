// Saving the settings record (the agent choice, the working folder) with the saved-state label.
import { desktopErrorCode, host, type DesktopErrorCode } from "../commands";
import { setFlag, state } from "../state";
import { setSaved, toastError } from "../toast";
import type { RelayConfig } from "../types";
import { applyBootstrap, reloadBootstrap } from "./bootstrap";
import { reconcileHostLanguage } from "./language";

export interface SaveFeedback {
  // The save was not refused and is about to be sent.
  started(): void;
  failed(code: DesktopErrorCode): void;
}

// Answers true when the host saved the record.
export async function saveConfig(config: RelayConfig, feedback: SaveFeedback): Promise<boolean> {
  const f = state.flags;
  if (!state.bootstrap || f.configSaveInFlight || f.languageSwitchInFlight || f.relayStartInFlight ||
    f.workspacePickerInFlight || f.nativeLanguageReconciliationInFlight !== null ||
    f.browserPairingCancellationInFlight || f.installingUpdate) return false;
  setFlag("configSaveInFlight", true);
  setSaved("saving");
  feedback.started();
  try {
    const eventsBefore = state.relayEvents;
    const answer = await host.saveSettings(config);
    applyBootstrap(answer, eventsBefore);
    setSaved("saved", 1600);
    return true;
  } catch (error) {
    setSaved(null);
    await reloadBootstrap().catch(() => undefined);
    const code = desktopErrorCode(error, "settings_save_failed");
    toastError(code);
    feedback.failed(code);
    return false;
  } finally {
    setFlag("configSaveInFlight", false);
    void reconcileHostLanguage();
  }
}
