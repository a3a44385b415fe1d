/*
 * Takes one client off this computer's list and revokes it at the service, with a running Relay
 * stopped first. The shortened settings are saved before the remote call, so a failed save leaves
 * the service untouched, and a refused revocation is undone by saving the old settings again.
 * Vault keys go only after the service has agreed, since restored settings would still need them.
 */
#include "account/browser_revoke.h"

#include <algorithm>

#include "account/browser_authorizations.h"
#include "core/identifiers.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/apply_config.h"
#include "core/state/push_log.h"
#include "core/state/relay_snapshot.h"
#include "core/vault/device_credentials.h"
#include "platform/app_handle.h"
#include "relay/ensure_relay.h"
#include "relay/publish_relay_state.h"
#include "relay/stop_relay.h"

namespace quellora {
namespace {

// A failed start is logged and shown; the command's answer stays what it was.
void start_relay_or_report(AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (Result<RelaySnapshot> started = ensure_relay_running(app, state, false); !started) {
    push_error_log(*state, started.error_text());
    publish_relay_state(app, *state);
  }
}

}  // namespace

Result<Bootstrap> revoke_browser_authorization(AppHandle& app,
                                               const std::shared_ptr<AppState>& state,
                                               const std::string& browser_id) {
  if (!is_browser_id(browser_id)) return error_code("browser_access_failed");

  const RelayConfig previous = state->config_snapshot();
  const bool previous_paired = state->is_paired();
  // An unlisted client is not refused: nothing is erased from the list, but the service is still
  // asked to revoke it.
  const bool was_listed = std::find(previous.browser_ids.begin(), previous.browser_ids.end(),
                                    browser_id) != previous.browser_ids.end();
  const bool relay_was_running = relay_status_snapshot(*state).pid.has_value();
  if (relay_was_running) {
    // If the Relay cannot be stopped, the command ends here with settings, vault and service
    // unchanged.
    if (Result<RelaySnapshot> stopped = stop_relay_process(app, *state); !stopped) {
      return stopped.error();
    }
  }

  RelayConfig next = previous;
  // Every match is erased. From {a, b, a}, revoking a leaves {b} and the Relay may start again;
  // from {a} nothing is left and it stays stopped.
  std::erase(next.browser_ids, browser_id);
  const bool clients_left = !next.browser_ids.empty();
  const SettingsFolders folders = system_settings_folders();
  if (Status saved = save_config(folders, next); !saved) {
    // The previous settings are still in force, so the Relay restarts with them. The result is
    // dropped to keep the save error as the answer.
    if (relay_was_running) (void)ensure_relay_running(app, state, false);
    return saved.error();
  }

  if (Status revoked = revoke_browser_authorization_remote(app, *state, browser_id); !revoked) {
    // The old settings are put in force only once the file holds them again, so file and state
    // keep agreeing.
    if (save_config(folders, previous)) {
      (void)apply_config_to_state(app, *state, previous, previous_paired);
      if (relay_was_running) start_relay_or_report(app, state);
    } else {
      // The file holds the new settings, so they are the ones put in force.
      push_error_log(*state, "quellora:settings_save_failed");
      (void)apply_config_to_state(app, *state, next, clients_left);
      if (relay_was_running && clients_left) start_relay_or_report(app, state);
    }
    return revoked.error();
  }

  if (!remove_browser_content_key(previous.device_id, browser_id)) {
    push_error_log(*state, "quellora:credential_access_failed");
  }
  // A client the settings never listed may have used the key of an earlier release.
  if (!was_listed && !remove_device_secret(SecretKind::e2ee_key, previous.device_id)) {
    push_error_log(*state, "quellora:credential_access_failed");
  }
  (void)apply_config_to_state(app, *state, next, clients_left);
  if (relay_was_running && clients_left) start_relay_or_report(app, state);
  return state_snapshot(app, *state, true, clients_left);
}

}  // namespace quellora
