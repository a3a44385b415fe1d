/*
 * Completes a sign-in by taking over a new device id, account and token, or revokes the token of a
 * sign-in that was given up. The token is stored before the settings are saved, and these are put
 * in force last, so a failed step never leaves saved settings naming a device whose token could
 * not be stored.
 */
#include "account/desktop_login.h"

#include "account/device_token_revoke.h"
#include "account/instance_files.h"
#include "core/identifiers.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/apply_config.h"
#include "core/state/push_log.h"
#include "core/vault/device_credentials.h"
#include "platform/app_handle.h"

namespace quellora {
namespace {

Error sign_in_failed() {
  return error_code("sign_in_failed");
}

// For " a b " the first kept index is 1 and the last is 3, so 3 - 1 + 1 = 3 characters remain: "a
// b". A text of blanks alone gives an empty one.
std::string trimmed(const std::string& text) {
  const char* space = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

Result<Bootstrap> complete_desktop_login(AppHandle& app, const std::shared_ptr<AppState>& state,
                                         const CompleteDesktopLoginInput& input) {
  if (!is_device_id(input.device_id) || !is_url_safe_token(input.device_token) ||
      !is_valid_account(input.account_email)) {
    return sign_in_failed();
  }
  const RelayConfig old_config = state->config_snapshot();
  if (old_config.server_url != input.server_url ||
      old_config.device_id != input.expected_device_id) {
    return sign_in_failed();
  }
  Result<SecretPresence> presence = secret_presence(old_config.device_id, old_config.browser_ids);
  if (!presence) return presence.error();

  // An unchanged device id is refused too: the cleanup at the end removes the old id's secrets,
  // which would then be the ones just stored.
  if (presence->device_token || input.device_id == old_config.device_id) {
    revoke_issued_token(app, *state, input.device_token);
    return sign_in_failed();
  }
  Result<std::string> state_path = instance_state_path(app, input.device_id);
  if (!state_path) {
    revoke_issued_token(app, *state, input.device_token);
    return sign_in_failed();
  }
  RelayConfig new_config = old_config;
  new_config.device_id = input.device_id;
  new_config.account_email = trimmed(input.account_email);
  new_config.state_path = *state_path;
  // Matches `apply_config_unpaired` below: the new device starts without clients.
  new_config.browser_ids.clear();

  if (Status stored = store_device_token(input.device_id, input.device_token); !stored) {
    revoke_issued_token(app, *state, input.device_token);
    return stored.error();
  }
  if (!save_config(system_settings_folders(), new_config)) {
    (void)remove_device_secret(SecretKind::device_token, input.device_id);
    revoke_issued_token(app, *state, input.device_token);
    return sign_in_failed();
  }
  (void)apply_config_unpaired(app, *state, new_config);
  // A device with a token was refused above, so this is about leftover content keys. They are
  // found through `old_config`, because the list in `new_config` is already empty.
  if (presence->e2ee_key && !remove_device_secrets(old_config.device_id, old_config.browser_ids)) {
    push_error_log(*state, "quellora:credential_access_failed");
  }
  push_log_str(*state, LogLevel::info, "quellora:desktop_login_completed");
  return state_snapshot(app, *state, true, false);
}

Status abandon_desktop_login(const HostFolders& app, const std::shared_ptr<AppState>& state,
                             const std::string& device_token, const std::string& server_url) {
  // Revocation goes to the stored server, so a token from another one is left alone and the answer
  // is still success.
  if (state->config_snapshot().server_url != server_url) return {};
  if (!is_url_safe_token(device_token)) return sign_in_failed();
  (void)revoke_device_token(app, *state, device_token);
  return {};
}

}  // namespace quellora
