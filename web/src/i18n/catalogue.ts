// Text lookup over the ten tables, placeholder filling, and the two code-to-text tables.
import en from "./locales/en.json";
import { desktopErrorCode, type DesktopErrorCode } from "../commands";
import type { Language } from "./languages";

export type TextKey = keyof typeof en;
export type TextValues = Record<string, unknown>;
// A message shown in the current language: a text with its values, or a host error code.
export type ToastMessage =
  | { kind: "translation"; key: TextKey; values?: TextValues }
  | { kind: "desktop-error"; code: DesktopErrorCode };
type Table = Partial<Record<TextKey, string>>;

// English is built in (it is every table's fallback); the other nine arrive as separate files
// when first needed, so the page's first work does not wait for nine unused tables.
const loaders = import.meta.glob<Table>(["./locales/*.json", "!./locales/en.json"], { import: "default" });

export const TABLES: Partial<Record<Language, Table>> = { en };
const loading = new Map<Language, Promise<void>>();

export function loadLanguage(language: Language): Promise<void> {
  if (TABLES[language]) return Promise.resolve();
  let pending = loading.get(language);
  if (!pending) {
    const loader = loaders[`./locales/${language}.json`];
    pending = (loader ? loader() : Promise.resolve({})).then(
      (table) => {
        TABLES[language] = table;
      },
      (error) => {
        loading.delete(language);
        throw error;
      },
    );
    loading.set(language, pending);
  }
  return pending;
}

export function isLanguageLoaded(language: Language): boolean {
  return TABLES[language] !== undefined;
}

export const TEXT_KEYS = Object.keys(en) as TextKey[];

export function isTextKey(key: string): key is TextKey {
  return Object.prototype.hasOwnProperty.call(en, key);
}

let current: Language = "en";

export function currentLanguage(): Language {
  return current;
}

export function setCurrentLanguage(code: Language): void {
  current = code;
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

export function textIn(language: Language, key: TextKey, values?: TextValues): string {
  const raw = TABLES[language]?.[key] ?? en[key];
  if (!values) return raw;
  return raw.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    if (typeof value === "number") return new Intl.NumberFormat(language).format(value);
    return String(value);
  });
}

export function text(key: TextKey, values?: TextValues): string {
  return textIn(current, key, values);
}

export const ERROR_TEXT_KEYS: Record<DesktopErrorCode, TextKey> = {
  keep_awake_failed: "keepAwakeError",
  startup_failed: "startupFailed",
  settings_invalid: "settingsInvalidError",
  instance_probe_failed: "secureConnectionFailed",
  instance_cleanup_failed: "credentialAccessError",
  server_url_invalid: "serverUrlInvalidError",
  server_https_required: "serverHttpsError",
  server_credentials_forbidden: "serverCredentialsError",
  server_components_forbidden: "serverComponentsError",
  workspace_invalid: "workspaceInvalidError",
  codex_path_invalid: "codexPathInvalidError",
  kimi_path_invalid: "kimiPathInvalidError",
  claude_path_invalid: "claudePathInvalidError",
  agent_check_failed: "agentCheckError",
  agent_install_failed: "agentInstallError",
  agent_login_failed: "agentLoginError",
  settings_save_failed: "settingsSaveError",
  relay_credentials_missing: "relayCredentialsError",
  browser_pairing_required: "browserPairingRequiredError",
  relay_unauthorized: "relayUnauthorizedError",
  relay_reconnecting: "relayReconnectingError",
  relay_legacy_process: "legacyRelayError",
  relay_start_failed: "relayStartError",
  relay_stop_failed: "relayStopError",
  relay_exited: "relayExitedError",
  sign_in_failed: "signInError",
  sign_out_failed: "signOutError",
  credential_access_failed: "credentialAccessError",
  autostart_failed: "autostartError",
  workspace_picker_failed: "workspacePickerError",
  open_web_failed: "openWebError",
  pairing_failed: "pairingNativeError",
  browser_access_failed: "browserAccessError",
  browser_limit_reached: "browserLimitError",
  language_failed: "languageError",
  window_failed: "windowError",
  update_failed: "updateFailed",
  unknown: "desktopUnknownError",
};

export function errorText(code: DesktopErrorCode): string {
  return text(ERROR_TEXT_KEYS[code]);
}

export const DIAGNOSTIC_TEXT_KEYS: Record<string, TextKey> = {
  "quellora:diagnostic_hidden": "diagnosticEventHidden",
  "quellora:relay_starting": "relayStartingDiagnostic",
  "quellora:relay_started": "relayStartedDiagnostic",
  "quellora:relay_connected": "relayConnectedDiagnostic",
  "quellora:relay_sync_degraded": "relaySyncDegradedDiagnostic",
  "quellora:relay_sync_recovered": "relaySyncRecoveredDiagnostic",
  "quellora:relay_stopping": "relayStoppingDiagnostic",
  "quellora:relay_stopped": "relayStoppedDiagnostic",
  "quellora:browser_authorizations_cleaned": "browserAuthorizationsCleanedDiagnostic",
  "quellora:signed_out": "signedOutDiagnostic",
  "quellora:settings_saved": "settingsSavedDiagnostic",
  "quellora:pairing_completed": "pairingCompletedDiagnostic",
};

// A log message as the diagnostics log shows it: a known event, the text of an error code, or
// the neutral hidden-event text (so nothing unfiltered reaches the window).
export function diagnosticText(message: string): string {
  const key = Object.prototype.hasOwnProperty.call(DIAGNOSTIC_TEXT_KEYS, message) ? DIAGNOSTIC_TEXT_KEYS[message] : undefined;
  if (key) return text(key);
  if (message.includes("quellora:")) return errorText(desktopErrorCode(message, "unknown"));
  return text("diagnosticEventHidden");
}
