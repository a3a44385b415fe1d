/*
 * Gives up this computer's identity at the service while keeping a way back until the token is
 * revoked. The new settings are saved before the revocation, so a failed save has revoked nothing,
 * and the state takes a new identity only once the outcome is known. A Relay is restarted only if
 * this call stopped it.
 */
#include "account/sign_out.h"

#include "account/device_token_revoke.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/apply_config.h"
#include "core/state/push_log.h"
#include "core/state/relay_snapshot.h"
#include "core/vault/device_credentials.h"
#include "platform/app_handle.h"
#include "relay/ensure_relay.h"
#include "relay/stop_relay.h"

namespace quellora {

Result<Bootstrap> logout(AppHandle& app, const std::shared_ptr<AppState>& state) {
  const RelayConfig old_config = state->config_snapshot();
  const bool old_paired = state->is_paired();

  // The revocation below needs the old token, so a vault error ends the sign-out before anything
  // has changed.
  Result<std::string> old_token = read_device_token(old_config.device_id);
  if (!old_token) return old_token.error();

  const SettingsFolders folders = system_settings_folders();
  Result<RelayConfig> fresh = default_relay_config(folders);
  if (!fresh) return error_code("sign_out_failed");
  RelayConfig new_config = old_config;
  new_config.device_id = fresh->device_id;
  new_config.state_path = fresh->state_path;
  new_config.browser_ids.clear();

  const bool had_process = relay_status_snapshot(*state).pid.has_value();
  if (had_process) {
    if (Result<RelaySnapshot> stopped = stop_relay_process(app, *state); !stopped) {
      return stopped.error();
    }
  }
  const auto restart_if_stopped = [&] {
    if (had_process) (void)ensure_relay_running(app, state, false);
  };

  if (Status saved = save_config(folders, new_config); !saved) {
    restart_if_stopped();
    return error_code("sign_out_failed");
  }

  if (Status revoked = revoke_device_token(app, *state, *old_token); !revoked) {
    if (save_config(folders, old_config)) {
      (void)apply_config_to_state(app, *state, old_config, old_paired);
      // The restart is given the state and no settings, so the old identity has to be back in the
      // state first.
      restart_if_stopped();
    } else {
      // The settings file holds the new identity now, so the state must match it.
      (void)apply_config_unpaired(app, *state, new_config);
    }
    return error_code("sign_out_failed");
  }

  (void)apply_config_unpaired(app, *state, new_config);
  // The token is already revoked here, so a failure to remove the secrets is logged and does not
  // fail the sign-out.
  if (!remove_device_secrets(old_config.device_id, old_config.browser_ids)) {
    push_error_log(*state, "quellora:credential_access_failed");
  }
  push_log_str(*state, LogLevel::info, "quellora:signed_out");
  return state_snapshot(app, *state, false, false);
}

}  // namespace quellora
