#include "account/device_token_revoke.h"

#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "relay/relay_command.h"

namespace quellora {

Status revoke_device_token(AppHandle& app, AppState& state, const std::string& token) {
  const RelayConfig config = state.config_snapshot();
  Result<RelayCommand> command = relay_sidecar_command(app);
  if (!command) return error_code("sign_out_failed");
  command->args = {"revoke"};
  set_command_env(*command, "RELAY_SERVER_URL", config.server_url);
  set_command_env(*command, "RELAY_DEVICE_TOKEN", token);
  // The output is collected and thrown away unread.
  Result<RunOutput> ran = run_relay_action(*command, "");
  if (!ran || !ran->success()) return error_code("sign_out_failed");
  return {};
}

void revoke_issued_token(AppHandle& app, AppState& state, const std::string& token) {
  if (!revoke_device_token(app, state, token)) {
    push_error_log(state, "quellora:sign_out_failed");
  }
}

}  // namespace quellora
