// The desktop command client: one wrapper per host command the page uses, every failure
// turned into a `DesktopCommandError` carrying one of the known codes.
import { invoke } from "./host";
import type { Bootstrap, BrowserAuthorization, InstanceCapabilities, KeepAwakeStatus, RelaySnapshot } from "./types";

export const KNOWN_ERROR_CODES = [
  "keep_awake_failed", "startup_failed", "settings_invalid", "instance_probe_failed",
  "instance_cleanup_failed", "server_url_invalid", "server_https_required",
  "server_credentials_forbidden", "server_components_forbidden", "workspace_invalid",
  "codex_path_invalid", "kimi_path_invalid", "claude_path_invalid", "agent_check_failed",
  "agent_install_failed", "agent_login_failed", "settings_save_failed",
  "relay_credentials_missing", "browser_pairing_required", "relay_unauthorized",
  "relay_reconnecting", "relay_legacy_process", "relay_start_failed", "relay_stop_failed",
  "relay_exited", "sign_in_failed", "sign_out_failed", "credential_access_failed",
  "autostart_failed", "workspace_picker_failed", "open_web_failed", "pairing_failed",
  "browser_access_failed", "browser_limit_reached", "language_failed", "window_failed", "update_failed", "unknown",
] as const;

export type DesktopErrorCode = (typeof KNOWN_ERROR_CODES)[number];

const known = new Set<string>(KNOWN_ERROR_CODES);

export function isKnownErrorCode(code: string): code is DesktopErrorCode {
  return known.has(code);
}

export class DesktopCommandError extends Error {
  readonly code: DesktopErrorCode;
  constructor(code: DesktopErrorCode) {
    super(`quellora:${code}`);
    this.name = "DesktopCommandError";
    this.code = code;
  }
}

const CODE_PATTERN = /(?:^|\s)quellora:([a-z_]+)/;

// Older Relays report some states only in their own words; these phrases map to codes.
const LEGACY_PHRASES: ReadonlyArray<[readonly string[], DesktopErrorCode]> = [
  [["旧版 LaunchAgent"], "relay_legacy_process"],
  [["登录凭据已失效"], "relay_unauthorized"],
  [["连接中断"], "relay_reconnecting"],
  [["安全连接", "浏览器授权", "安全凭据"], "relay_credentials_missing"],
];

export function desktopErrorCode(failure: unknown, fallback: DesktopErrorCode = "unknown"): DesktopErrorCode {
  if (failure instanceof DesktopCommandError) return failure.code;
  let text = "";
  if (typeof failure === "string") text = failure;
  else if (failure instanceof Error) text = failure.message;
  else if (failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string")
    text = (failure as { message: string }).message;
  const match = CODE_PATTERN.exec(text);
  if (match && isKnownErrorCode(match[1])) return match[1];
  for (const [phrases, code] of LEGACY_PHRASES) {
    if (phrases.some((phrase) => text.includes(phrase))) return code;
  }
  return fallback;
}

export async function callDesktopCommand<T>(
  cmd: string,
  fallback: DesktopErrorCode,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return (await invoke(cmd, args)) as T;
  } catch (failure) {
    throw new DesktopCommandError(desktopErrorCode(failure, fallback));
  }
}

// One agent's readiness as the host reports it.
export interface AgentAvailability {
  provider: string;
  status: string;
  version: string | null;
  minimum_version: string | null;
}

export const host = {
  bootstrap: () => callDesktopCommand<Bootstrap>("get_bootstrap", "startup_failed"),
  saveSettings: (config: Bootstrap["config"]) =>
    callDesktopCommand<Bootstrap>("save_settings", "settings_save_failed", { input: { config } }),
  setUiLanguage: (language: string) => callDesktopCommand<null>("set_ui_language", "language_failed", { language }),
  setUpdateAvailable: (available: boolean) =>
    callDesktopCommand<null>("set_update_available", "update_failed", { available }),
  setLaunchAtLogin: (enabled: boolean) =>
    callDesktopCommand<boolean>("set_launch_at_login", "autostart_failed", { enabled }),
  getKeepAwakeStatus: () => callDesktopCommand<KeepAwakeStatus>("get_keep_awake_status", "keep_awake_failed"),
  setPreventAutomaticLock: (enabled: boolean) =>
    callDesktopCommand<KeepAwakeStatus>("set_prevent_automatic_lock", "keep_awake_failed", { enabled }),
  openPublicPage: (destination: string, language: string) =>
    callDesktopCommand<null>("open_public_page", "open_web_failed", { destination, language }),
  openFileAccessSettings: () => callDesktopCommand<null>("open_file_access_settings", "open_web_failed"),
  start: () => callDesktopCommand<RelaySnapshot>("start_relay", "relay_start_failed"),
  snapshot: () => callDesktopCommand<RelaySnapshot>("get_relay_snapshot", "relay_start_failed"),
  logout: () => callDesktopCommand<Bootstrap>("logout", "sign_out_failed"),
  getAgentAvailability: () => callDesktopCommand<AgentAvailability[]>("get_agent_availability", "agent_check_failed"),
  installAgent: (provider: string) =>
    callDesktopCommand<AgentAvailability>("install_agent", "agent_install_failed", { provider }),
  openAgentLogin: (provider: string) => callDesktopCommand<null>("open_agent_login", "agent_login_failed", { provider }),
  retryFileAccess: () => callDesktopCommand<null>("retry_file_access", "workspace_invalid"),
  selectWorkspace: (current: string, language: string) =>
    callDesktopCommand<string | null>("select_workspace", "workspace_picker_failed", { current, language }),
  requestWorkspaceAccess: () => callDesktopCommand<boolean>("request_workspace_access", "workspace_invalid"),
  probeInstance: (serverUrl: string) =>
    callDesktopCommand<InstanceCapabilities>("probe_instance", "instance_probe_failed", { serverUrl }),
  switchInstance: (serverUrl: string, previousServerUrl: string) =>
    callDesktopCommand<Bootstrap>("switch_instance", "settings_save_failed", { serverUrl, previousServerUrl, confirmed: true }),
  listBrowserAuthorizations: () =>
    callDesktopCommand<BrowserAuthorization[]>("list_browser_authorizations", "browser_access_failed"),
  revokeBrowserAuthorization: (browserId: string) =>
    callDesktopCommand<Bootstrap>("revoke_browser_authorization", "browser_access_failed", { browserId }),
  completePairing: (input: Record<string, string>) =>
    callDesktopCommand<Bootstrap>("complete_pairing", "pairing_failed", { input }),
  completeDesktopLogin: (input: Record<string, string>) =>
    callDesktopCommand<Bootstrap>("complete_desktop_login", "sign_in_failed", { input }),
  abandonDesktopLogin: (deviceToken: string, serverUrl: string) =>
    callDesktopCommand<null>("abandon_desktop_login", "sign_in_failed", { deviceToken, serverUrl }),
  startBrowserPairing: (input: Record<string, string>) =>
    callDesktopCommand<{ expires_at?: unknown } | null>("start_browser_pairing", "pairing_failed", { input }),
  cancelBrowserPairing: (pairingId: string, serverUrl: string) =>
    callDesktopCommand<null>("cancel_browser_pairing", "browser_access_failed", { pairingId, serverUrl }),
  completeBrowserPairing: (input: Record<string, string>) =>
    callDesktopCommand<Bootstrap>("complete_browser_pairing", "pairing_failed", { input }),
  openPairingPage: (pairingId: string) => callDesktopCommand<null>("open_pairing_page", "open_web_failed", { pairingId }),
  openDesktopLoginPage: (requestId: string) =>
    callDesktopCommand<null>("open_desktop_login_page", "open_web_failed", { requestId }),
};
