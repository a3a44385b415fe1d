// The interface language: switching it at the user's request, following the host's, and
// telling the host the page's language when an earlier attempt failed (reconciliation).
import { host } from "../commands";
import { currentLanguage, setCurrentLanguage, loadLanguage } from "../i18n/catalogue";
import type { Language } from "../i18n/languages";
import { languageChanged, patchBootstrap, setFlag, state } from "../state";
import { LOCALE_KEY, writeStored } from "../storage";
import { toastFailure } from "../toast";

// Shows the page in `code`; the table must be loaded.
export function applyPageLanguage(code: Language): void {
  setCurrentLanguage(code);
  languageChanged();
}

function recordLanguage(code: Language): void {
  patchBootstrap((bootstrap) => ({ ...bootstrap, config: { ...bootstrap.config, ui_language: code } }));
}

export async function switchLanguage(code: Language): Promise<void> {
  const f = state.flags;
  if (code === currentLanguage() || f.languageSwitchInFlight || f.configSaveInFlight || f.relayStartInFlight ||
    f.workspacePickerInFlight || f.installingUpdate) return;
  setFlag("languageSwitchInFlight", true);
  state.languageSwitches += 1;
  const previous = currentLanguage();
  try {
    await loadLanguage(code);
    applyPageLanguage(code);
    if (f.nativeLanguageReconciliationInFlight) await f.nativeLanguageReconciliationInFlight.catch(() => undefined);
    await host.setUiLanguage(code);
    state.hostLanguage.needsReconciliation = false;
    state.hostLanguage.errorShown = false;
    writeStored(LOCALE_KEY, code);
    recordLanguage(code);
  } catch (error) {
    recordLanguage(previous);
    applyPageLanguage(previous);
    state.hostLanguage.needsReconciliation = true;
    state.hostLanguage.errorShown = true;
    toastFailure(error, "language_failed");
  } finally {
    setFlag("languageSwitchInFlight", false);
    void reconcileHostLanguage();
  }
}

// Deferred while any operation that the host's language could disturb runs; each of them runs
// this again when it ends.
export function reconcileHostLanguage(): Promise<void> | null {
  const f = state.flags;
  if (!state.bootstrap || !state.hostLanguage.needsReconciliation || f.pairingInFlight ||
    f.configSaveInFlight || f.settingsSaveInFlight || f.logoutInFlight || f.browserRevokeInFlight ||
    f.relayStartInFlight || f.workspacePickerInFlight || f.folderAccessRequestInFlight || f.installingUpdate ||
    f.browserPairingCancellationInFlight || f.languageSwitchInFlight)
    return f.nativeLanguageReconciliationInFlight;
  if (f.nativeLanguageReconciliationInFlight) return f.nativeLanguageReconciliationInFlight;
  const language = currentLanguage();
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
      setFlag("nativeLanguageReconciliationInFlight", null);
      if (state.hostLanguage.needsReconciliation && currentLanguage() !== language && !f.installingUpdate &&
        !f.languageSwitchInFlight) void reconcileHostLanguage();
    }
  })();
  setFlag("nativeLanguageReconciliationInFlight", run);
  return run;
}
