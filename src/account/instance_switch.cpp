/*
 * Moves the computer from one service instance to another, with the checks that change nothing
 * first. Confirmation, the origin, the caller's idea of the current server and the probe of the
 * new one all come before the settings guard. Then the Relay is stopped, the vault emptied, the
 * new identity put into the state, the old files removed and the settings saved last.
 */
#include "account/instance_switch.h"

#include "account/instance_capabilities.h"
#include "account/instance_files.h"
#include "account/server_url.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/apply_config.h"
#include "core/vault/secret_vault.h"
#include "platform/app_handle.h"
#include "relay/stop_relay.h"

namespace quellora {

Result<std::string> switch_request_origin(const std::string& server_url, bool confirmed) {
  if (!confirmed) return error_code("settings_invalid");
  return normalize_server_url(server_url);
}

Result<Bootstrap> switch_instance(AppHandle& app, const std::shared_ptr<AppState>& state,
                                  const std::string& server_url,
                                  const std::string& previous_server_url, bool confirmed) {
  Result<std::string> origin = switch_request_origin(server_url, confirmed);
  if (!origin) return origin.error();

  const RelayConfig old_config = state->config_snapshot();
  // A caller that names another server than the configured one is turned away before the probe, so
  // a request based on outdated settings resets nothing.
  if (old_config.server_url != previous_server_url) return error_code("settings_invalid");
  if (Result<InstanceCapabilities> probed = fetch_instance_capabilities(*origin); !probed) {
    return probed.error();
  }
  Result<SettingsSaveToken> guard = state->begin_settings_save();
  if (!guard) return guard.error();

  // The Relay has to be down before its secrets and state files are removed.
  if (Result<RelaySnapshot> stopped = stop_relay_process(app, *state); !stopped) {
    return stopped.error();
  }
  const SettingsFolders folders = system_settings_folders();
  Result<RelayConfig> fresh = default_relay_config(folders);
  if (!fresh) return fresh.error();
  // Only the identity belongs to the old service; the user's own choices (working folder,
  // agent paths, adapter, provider, start at launch, language) move along.
  RelayConfig new_config = old_config;
  new_config.server_url = *origin;
  new_config.device_id = fresh->device_id;
  new_config.account_email.reset();
  new_config.browser_ids.clear();
  Result<std::string> state_path = instance_state_path(app, new_config.device_id);
  if (!state_path) return state_path.error();
  // Derived from the new device id and not carried over, since the old state file may be removed
  // below.
  new_config.state_path = *state_path;

  if (!clear_secret_vault()) return error_code("instance_cleanup_failed");
  (void)apply_config_unpaired(app, *state, new_config);

  Result<std::filesystem::path> data_dir = app.app_data_dir();
  if (!data_dir) return error_code("instance_cleanup_failed");
  if (!remove_instance_files(*data_dir, old_config.device_id, old_config.state_path)) {
    return error_code("instance_cleanup_failed");
  }
  // Until this save the settings file on disk still names the old device.
  if (Status saved = save_config(folders, new_config); !saved) return saved.error();
  (void)apply_config_unpaired(app, *state, new_config);
  return state_snapshot(app, *state, false, false);
}

}  // namespace quellora
