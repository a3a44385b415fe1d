// The host's records as the page reads them.
export type RelayPhase = "stopped" | "starting" | "connected" | "stopping" | "error";

export interface LogEntry {
  at?: string;
  level?: string;
  message?: string;
}

export interface RelaySnapshot {
  online_browser_ids?: string[];
  browser_presence_observed_at?: string | null;
  phase?: RelayPhase | string;
  pid?: number | null;
  started_at?: string | null;
  last_error?: string | null;
  logs?: LogEntry[];
  file_access_limited?: boolean;
}

export interface RelayConfig {
  server_url?: string;
  device_id?: string;
  account_email?: string | null;
  adapter?: string;
  default_provider?: string;
  workspace?: string | null;
  codex_bin?: string | null;
  kimi_bin?: string | null;
  claude_bin?: string | null;
  state_path?: string | null;
  browser_ids?: string[];
  start_relay_on_launch?: boolean;
  ui_language?: string | null;
  [key: string]: unknown;
}

export interface Bootstrap {
  config: RelayConfig;
  secrets: { device_token?: boolean; e2ee_key?: boolean };
  relay: RelaySnapshot;
  launch_at_login?: boolean;
  version?: string;
  platform?: { os?: string; arch?: string; update_target?: string; os_version?: string | null };
}

export interface KeepAwakeStatus {
  mode?: string;
  prevent_lock?: boolean;
  lock_prevention_active?: boolean;
  lock_prevention_stopping?: boolean;
  supported?: boolean;
  active?: boolean;
  error?: boolean | string | null;
}

// One client authorized at the service for this computer, as the host lists it.
export interface BrowserAuthorization {
  id: string;
  name: string;
  client_version?: string | null;
  key_id: string;
  created_at: string;
  last_seen_at?: string | null;
}

// What a service instance says about itself when probed.
export interface InstanceCapabilities {
  schema_version: number;
  auth_mode: string;
  setup_required: boolean;
}

export function canShowHome(bootstrap: Bootstrap | null | undefined): boolean {
  if (!bootstrap) return false;
  const token = bootstrap.secrets?.device_token === true;
  const clients = bootstrap.config?.browser_ids ?? [];
  if (bootstrap.platform?.os === "macos" && token && clients.length === 0) return true;
  return token && bootstrap.secrets?.e2ee_key === true;
}
