#include "account/first_pairing.h"

#include <optional>
#include <string_view>
#include <vector>

#include "account/device_token_revoke.h"
#include "account/instance_files.h"
#include "core/identifiers.h"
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
namespace {

Error pairing_failed() {
  return error_code("pairing_failed");
}

// A device's secrets that could not be removed stay behind; the failure is only logged.
void remove_secrets_or_log(AppState& state, std::string_view device_id,
                           const std::vector<std::string>& browser_ids) {
  if (!remove_device_secrets(device_id, browser_ids)) {
    push_error_log(state, "quellora:credential_access_failed");
  }
}

// What the command must put back when the new device fails after its settings went in force.
struct Previous {
  RelayConfig config;
  bool paired = false;
  bool relay_had_process = false;
};

// A local failure before the new settings were saved: the previous settings are still in force,
// so only a Relay that ran before is started again. A failed start turns the answer into
// "quellora:pairing_failed".
Error restart_after_local_failure(AppHandle& app, const std::shared_ptr<AppState>& state,
                                  const Previous& previous, Error cause) {
  if (!previous.relay_had_process) return cause;
  Result<RelaySnapshot> started = ensure_relay_running(app, state, false);
  if (!started) {
    push_error_log(*state, started.error_text());
    return pairing_failed();
  }
  return cause;
}

// The undo after the new device was saved and applied. When the previous settings cannot be
// saved nothing else is undone, so the files and the state never disagree.
Error rollback_complete_pairing(AppHandle& app, const std::shared_ptr<AppState>& state,
                                const Previous& previous, const CompletePairingInput& input,
                                Error cause) {
  if (!save_config(system_settings_folders(), previous.config)) return pairing_failed();
  (void)apply_config_to_state(app, *state, previous.config, previous.paired);
  revoke_issued_token(app, *state, input.device_token);
  remove_secrets_or_log(*state, input.device_id, {input.browser_id});
  if (previous.relay_had_process && !ensure_relay_running(app, state, false)) {
    return pairing_failed();
  }
  return cause;
}

}  // namespace

Result<Bootstrap> complete_pairing(AppHandle& app, const std::shared_ptr<AppState>& state,
                                   const CompletePairingInput& input) {
  {
    const RelayConfig stored = state->config_snapshot();
    if (stored.server_url != input.server_url || stored.device_id != input.expected_device_id ||
        !is_url_safe_token(input.device_token)) {
      return pairing_failed();
    }
  }
  auto refuse = [&](Error error) -> Error {
    revoke_issued_token(app, *state, input.device_token);
    return error;
  };
  if (!is_device_id(input.device_id) || !is_browser_id(input.browser_id) ||
      !is_url_safe_token(input.e2ee_key)) {
    return refuse(pairing_failed());
  }

  Previous previous{state->config_snapshot(), state->is_paired(), false};
  const RelayConfig& old_config = previous.config;
  if (input.device_id == old_config.device_id) return refuse(pairing_failed());

  Result<SecretPresence> presence = secret_presence(old_config.device_id, old_config.browser_ids);
  if (!presence) return refuse(presence.error());
  std::optional<std::string> old_token;
  if (presence->device_token) {
    Result<std::string> read = read_device_token(old_config.device_id);
    if (!read) return refuse(read.error());
    old_token = std::move(*read);
  }
  const bool old_device_complete = old_token.has_value() && presence->e2ee_key;

  Result<std::string> state_path = instance_state_path(app, input.device_id);
  if (!state_path) return refuse(pairing_failed());
  RelayConfig new_config = old_config;
  new_config.device_id = input.device_id;
  new_config.state_path = *state_path;
  new_config.browser_ids = {input.browser_id};

  previous.relay_had_process = relay_status_snapshot(*state).pid.has_value();
  if (previous.relay_had_process) {
    if (Result<RelaySnapshot> stopped = stop_relay_process(app, *state); !stopped) {
      return refuse(stopped.error());
    }
  }

  if (Status stored = store_browser_content_key(input.device_id, input.browser_id, input.e2ee_key);
      !stored) {
    return restart_after_local_failure(app, state, previous, refuse(stored.error()));
  }
  if (Status stored = store_device_token(input.device_id, input.device_token); !stored) {
    (void)remove_browser_content_key(input.device_id, input.browser_id);
    return restart_after_local_failure(app, state, previous, refuse(stored.error()));
  }
  if (Status saved = save_config(system_settings_folders(), new_config); !saved) {
    remove_secrets_or_log(*state, input.device_id, {input.browser_id});
    return restart_after_local_failure(app, state, previous, refuse(saved.error()));
  }
  (void)apply_config_paired(app, *state, new_config);
  push_log_str(*state, LogLevel::info, "quellora:pairing_completed");

  if (Result<RelaySnapshot> started = ensure_relay_running(app, state, false); !started) {
    (void)rollback_complete_pairing(app, state, previous, input, started.error());
    return pairing_failed();
  }
  // Only a previous device that could still work is worth waiting for before it is retired.
  if (old_device_complete) {
    if (Status connected = wait_for_relay(app, state); !connected) {
      (void)stop_relay_process(app, *state);
      (void)rollback_complete_pairing(app, state, previous, input, connected.error());
      return pairing_failed();
    }
  }

  // Its secrets stay when the service may still accept its token.
  if (old_token) {
    if (!revoke_device_token(app, *state, *old_token)) {
      push_error_log(*state, "quellora:sign_out_failed");
    } else {
      remove_secrets_or_log(*state, old_config.device_id, old_config.browser_ids);
    }
  } else if (presence->device_token || presence->e2ee_key) {
    remove_secrets_or_log(*state, old_config.device_id, old_config.browser_ids);
  }
  return state_snapshot(app, *state, true, true);
}

}  // namespace quellora
