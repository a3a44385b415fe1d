// The settings dialog's save: stop the Relay, store and install the record, start the Relay
// with it, and put the old record back when that start fails.
#include "commands/command_bodies.h"
#include "core/settings/settings_file.h"
#include "core/settings/settings_validation.h"
#include "core/state/app_state.h"
#include "core/state/apply_config.h"
#include "core/state/bootstrap.h"
#include "core/state/push_log.h"
#include "core/state/settings_folders.h"
#include "platform/app_handle.h"
#include "relay/ensure_relay.h"
#include "relay/publish_relay_state.h"
#include "relay/relay_is_active.h"
#include "relay/stop_relay.h"

namespace quellora {
namespace {

// The start with the new record failed: the old record goes back into the file and the state
// and the Relay is started with it.
CommandResult roll_back(AppHandle& app, const StatePtr& state_ptr, const SettingsFolders& folders,
                        const RelayConfig& old, bool was_paired) {
  AppState& state = *state_ptr;
  if (!save_config(folders, old)) {
    // The new record stays in the file and the state and the Relay stays stopped. "Settings
    // unchanged" would then be false; what is true is that the saved settings could not
    // start the Relay, and the window is shown that state.
    push_log_str(state, LogLevel::error, "quellora:settings_save_failed");
    publish_relay_state(app, state);
    return error_code("relay_start_failed");
  }
  (void)apply_config_to_state(app, state, old, was_paired);
  Result<RelaySnapshot> restarted = ensure_relay_running(app, state_ptr, true);
  if (!restarted) {
    push_error_log(state, restarted.error_text());
    publish_relay_state(app, state);
  }
  return error_code("settings_save_failed");
}

}  // namespace

CommandResult save_settings_command(AppHandle& app, const StatePtr& state_ptr, RelayConfig config) {
  // The router holds the async lock around this call; the settings guard is taken after it
  // and, as the token ends with this function, given back before it.
  AppState& state = *state_ptr;
  Result<SettingsSaveToken> guard = state.begin_settings_save();
  if (!guard) return guard.error();

  const RelayConfig old = state.config_snapshot();
  // Moving to another service goes through the instance switch; byte for byte, so an added
  // '/' counts as a move.
  if (config.server_url != old.server_url) return error_code("settings_invalid");
  // The language belongs to the language command.
  config.ui_language = old.ui_language;
  if (Status valid = validate_relay_config(config); !valid) return valid.error();

  const bool was_paired = state.is_paired();
  const bool was_active = relay_is_active(state);
  if (was_active) {
    Result<RelaySnapshot> stopped = stop_relay_process(app, state);
    if (!stopped) return stopped.error();
  }

  const SettingsFolders folders = app_settings_folders(app);
  if (Status saved = save_config(folders, config); !saved) {
    if (was_active) (void)ensure_relay_running(app, state_ptr, true);
    return saved.error();
  }

  const bool device_changed = config.device_id != old.device_id;
  (void)apply_config_to_state(app, state, config, device_changed ? false : was_paired);
  if (device_changed) push_log_str(state, LogLevel::info, "quellora:settings_saved");

  if (was_active) {
    // Not waited for: the window follows the connection through relay-status.
    if (!ensure_relay_running(app, state_ptr, true)) {
      return roll_back(app, state_ptr, folders, old, was_paired);
    }
  }

  {
    auto menu = state.lock_menu_refresh();
    (void)app.refresh_tray_from_state(state);
  }
  Result<Bootstrap> reloaded = reload_local_state(app, state);
  if (!reloaded) return reloaded.error();
  return bootstrap_json(*reloaded);
}

}  // namespace quellora
