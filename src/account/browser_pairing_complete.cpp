/*
 * Takes a client pairing through a fixed order of steps: check the input, store the key, save the
 * settings and put them in force, hand the key to a running Relay, confirm at the service, and
 * start the Relay if it was not running. Each failure after the first store undoes what was done
 * so far, using the settings and paired flag captured before any change. Whether the Relay was
 * running is decided once and selects both the way the key reaches it and the way back. Markers
 * record how far an attempt came, while the caller often sees just the general pairing error.
 */
#include "account/browser_pairing_complete.h"

#include <algorithm>
#include <optional>

#include "account/browser_authorizations.h"
#include "account/browser_key_handover.h"
#include "account/pairing_markers.h"
#include "account/relay_one_shot.h"
#include "core/identifiers.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/apply_config.h"
#include "core/state/push_log.h"
#include "core/state/relay_snapshot.h"
#include "core/vault/device_credentials.h"
#include "platform/app_handle.h"
#include "relay/browser_keys.h"
#include "relay/ensure_relay.h"
#include "relay/stop_relay.h"

namespace quellora {
namespace {

Error completion_failed() {
  return error_code("pairing_failed");
}

// The marker names the check that failed; the caller gets the same error for each of them.
Error refuse(std::string_view marker) {
  write_pairing_marker(marker);
  return completion_failed();
}

// Confirms the pairing at the service; no device token goes with it.
bool confirm_at_service(const HostFolders& app, AppState& state,
                        const CompleteBrowserPairingInput& input) {
  write_pairing_marker("remote_complete_entered");
  const OneShotRun run =
      run_one_shot_action(app, "complete-browser-pairing",
                          {{"RELAY_SERVER_URL", state.config_snapshot().server_url},
                           {"RELAY_PAIRING_ID", input.pairing_id},
                           {"RELAY_BROWSER_ID", input.browser_id},
                           {"RELAY_DESKTOP_CONFIRM", input.desktop_confirm}});
  // The three ways to fail differ only in their marker; the caller learns just that the service
  // did not confirm.
  switch (run.end) {
    case OneShotEnd::not_built:
      write_pairing_marker("remote_complete_sidecar_missing");
      return false;
    case OneShotEnd::not_started:
      write_pairing_marker("remote_complete_sidecar_launch_failed");
      return false;
    case OneShotEnd::failed:
      write_pairing_marker("remote_complete_sidecar_exit_failed");
      return false;
    case OneShotEnd::succeeded:
      break;
  }
  write_pairing_marker("remote_complete_completed");
  return true;
}

}  // namespace

void note_browser_pairing_completion_entered() {
  write_pairing_marker("local_complete_entered");
}

Status restore_previous_pairing_state(TrayRefresher& app, AppState& state,
                                      const RelayConfig& previous, bool previous_paired,
                                      const std::string& browser_id) {
  // Saving comes first because it decides whether the undo goes ahead: after a failed save the
  // settings still name the client, so its key must stay as well.
  if (!save_config(system_settings_folders(), previous)) return completion_failed();
  Status restored = apply_config_to_state(app, state, previous, previous_paired);
  // A key that cannot be removed is only logged; the result tells whether the previous settings
  // were put in force.
  if (!remove_browser_content_key(previous.device_id, browser_id)) {
    push_error_log(state, "quellora:credential_access_failed");
  }
  return restored;
}

Result<Bootstrap> complete_browser_pairing(AppHandle& app, const std::shared_ptr<AppState>& state,
                                           const CompleteBrowserPairingInput& input) {
  // The input was made for one server and one device. If the settings have moved to another since,
  // the pairing must not be stored under them.
  if (state->config_snapshot().server_url != input.server_url ||
      state->config_snapshot().device_id != input.expected_device_id) {
    return completion_failed();
  }
  // These checks run before anything is stored, so a refusal needs no undo.
  if (!is_pairing_id(input.pairing_id)) return refuse("local_complete_pairing_id_invalid");
  if (!is_lower_case_browser_id(input.browser_id)) {
    return refuse("local_complete_browser_id_invalid");
  }
  if (!is_url_safe_token(input.e2ee_key)) return refuse("local_complete_content_key_invalid");
  if (!is_url_safe_token(input.desktop_confirm)) return refuse("local_complete_confirm_invalid");
  write_pairing_marker("local_complete_input_valid");

  // Both values are what a later undo restores, so they must be taken before the first change.
  const RelayConfig previous = state->config_snapshot();
  const bool previous_paired = state->is_paired();
  // A known client has to be refused here: a later failure would run the undo, which removes the
  // key under this id and so would take the key of the existing pairing.
  if (std::find(previous.browser_ids.begin(), previous.browser_ids.end(), input.browser_id) !=
      previous.browser_ids.end()) {
    return refuse("local_complete_duplicate_browser");
  }
  // Refused before anything is stored: past the environment's limit the Relay cannot start.
  if (Status room = check_browser_keys_room(previous, input.browser_id, input.e2ee_key); !room)
    return room.error();
  // Read once and kept, because the steps below start the Relay only if it was not running before;
  // a fresh reading halfway could mix the two ways.
  const bool relay_running = relay_status_snapshot(*state).pid.has_value();

  // The key is stored before the settings name the client, so saved settings do not point to a key
  // that is still to be written.
  if (Status stored =
          store_browser_content_key(previous.device_id, input.browser_id, input.e2ee_key);
      !stored) {
    write_pairing_marker("local_complete_vault_write_failed");
    return stored.error();
  }
  write_pairing_marker("local_complete_vault_written");
  // `previous` stays untouched for the undo: with a in the settings and b pairing, `next` holds a,
  // b while `previous` still holds a.
  RelayConfig next = previous;
  next.browser_ids.push_back(input.browser_id);
  if (Status saved = save_config(system_settings_folders(), next); !saved) {
    write_pairing_marker("local_complete_config_save_failed");
    (void)remove_browser_content_key(previous.device_id, input.browser_id);
    return saved.error();
  }
  write_pairing_marker("local_complete_config_saved");
  (void)apply_config_paired(app, *state, next);
  // Covers settings and vault only. A running Relay must be told separately to forget the key,
  // which the failure paths below do first.
  const auto restore = [&] {
    return restore_previous_pairing_state(app, *state, previous, previous_paired, input.browser_id);
  };

  if (relay_running) {
    // A failure can also be mere silence, after which the Relay may still have taken the key; that
    // is why the key is withdrawn even though the hand-over failed.
    if (Status handed = send_browser_key_to_relay(app, state, input.browser_id, input.e2ee_key);
        !handed) {
      (void)send_browser_key_to_relay(app, state, input.browser_id, std::nullopt);
      Status restored = restore();
      // If the undo fails too, its error is reported instead, since the local state is then the
      // more pressing matter.
      return restored ? handed.error() : restored.error();
    }
  }

  // The service is asked only after the local steps have succeeded, so up to here a failure needs
  // no revocation there.
  if (!confirm_at_service(app, *state, input)) {
    write_pairing_marker("local_complete_remote_failed");
    if (relay_running) (void)send_browser_key_to_relay(app, state, input.browser_id, std::nullopt);
    if (Status restored = restore(); restored) {
      write_pairing_marker("local_complete_remote_rolled_back");
    } else {
      write_pairing_marker("local_complete_remote_rollback_failed");
      push_error_log(*state, restored.error_text());
    }
    return completion_failed();
  }
  write_pairing_marker("local_complete_remote_confirmed");

  if (!relay_running) {
    // The service confirmed the client, so the undo revokes it there too.
    const auto undo_confirmed = [&](std::string_view rollback_failed_marker) {
      (void)revoke_browser_authorization_remote(app, *state, input.browser_id);
      // Runs whatever the revocation above gave, so an unreachable service does not keep the local
      // undo from happening.
      if (Status restored = restore(); !restored) {
        write_pairing_marker(rollback_failed_marker);
        push_error_log(*state, restored.error_text());
      }
      return completion_failed();
    };
    // A Relay that was not running is started only now, with the key stored, the settings in force
    // and the client confirmed.
    if (!ensure_relay_running(app, state, false)) {
      write_pairing_marker("local_complete_relay_restart_failed");
      return undo_confirmed("local_complete_restart_rollback_failed");
    }
    write_pairing_marker("local_complete_relay_restarted");
    // Starting is not enough: the pairing counts as complete only once this wait succeeds.
    // Otherwise the Relay started here is stopped before the undo, as it was not running when the
    // command began.
    if (!wait_for_relay(app, state)) {
      write_pairing_marker("local_complete_reconnect_failed");
      (void)stop_relay_process(app, *state);
      return undo_confirmed("local_complete_reconnect_rollback_failed");
    }
  }
  write_pairing_marker("local_complete_completed");
  return state_snapshot(app, *state, true, true);
}

}  // namespace quellora
