// The working folder: choosing it, asking for access to Documents and retrying file access.
#include "agents/folder_access.h"
#include "agents/workspace_picker.h"
#include "commands/command_bodies.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "relay/publish_relay_state.h"
#include "relay/relay_child.h"

namespace quellora {

// Asks the running Relay to retry its own file access.
inline constexpr std::string_view kRetryFileAccessLine = "quellora:retry_file_access\n";

CommandResult select_workspace_command(DesktopServices& app, const StatePtr&, std::string current,
                                       std::string language) {
  return agents::select_workspace(app, current, language);
}

CommandResult request_workspace_access_command(AppHandle& app, const StatePtr& state) {
  // One snapshot serves both the secret lookup and the account check, so both judge the same
  // configuration.
  const RelayConfig config = state->config_snapshot();
  auto presence = secret_presence(config.device_id, config.browser_ids);
  if (!presence) return presence.error();
  // An account e-mail and a device token must both be present before any folder is probed.
  if (!config.account_email || !presence->device_token) return error_code("sign_in_failed");
  auto ready = agents::probe_folder_access(app, *state, agents::user_folder_candidates(app));
  if (!ready) return ready.error();
  // A probe that ends in false is no error: the state is published all the same, and the answer is
  // the text false.
  publish_relay_state(app, *state);
  return std::string(*ready ? "true" : "false");
}

CommandResult retry_file_access_command(AppHandle& app, const StatePtr& state) {
  // Here only an error from the probe stops the retry; its true or false result is not looked at.
  if (state->file_access_limited.load()) {
    auto probed = agents::probe_folder_access(app, *state, agents::user_folder_candidates(app));
    if (!probed) return probed.error();
  }
  {
    // The lock spans the test of child and the write to it, and is let go before the state is
    // published.
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    // With no child the line is skipped, and the command still answers null.
    if (state->runtime.child && !state->runtime.child->write_stdin(kRetryFileAccessLine).ok())
      return error_code("workspace_invalid");
  }
  publish_relay_state(app, *state);
  return std::string("null");
}

}  // namespace quellora
