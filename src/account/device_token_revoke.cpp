/*
 * Runs the Relay's one-shot "revoke" action against the stored server with the token the caller
 * passes, which need not be the one in the vault. One function reports the outcome; the other
 * wraps it and turns a failure into a log entry.
 */
#include "account/device_token_revoke.h"

#include "account/relay_one_shot.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"

namespace quellora {

Status revoke_device_token(const HostFolders& app, AppState& state, const std::string& token) {
  const RelayConfig config = state.config_snapshot();
  // The output is collected and thrown away unread.
  const OneShotRun run = run_one_shot_action(
      app, "revoke", {{"RELAY_SERVER_URL", config.server_url}, {"RELAY_DEVICE_TOKEN", token}});
  if (run.end != OneShotEnd::succeeded) return error_code("sign_out_failed");
  return {};
}

void revoke_issued_token(const HostFolders& app, AppState& state, const std::string& token) {
  if (!revoke_device_token(app, state, token)) {
    push_error_log(state, "quellora:sign_out_failed");
  }
}

}  // namespace quellora
