/*
 * Runs the Relay executable for a single action and sorts the outcome by how far it got.
 * run_device_action reads the token from the vault, puts origin and token ahead of the caller's
 * variables and hands over to run_one_shot_action, which builds the command and picks the output
 * bound by action name. An unreadable token is an error Result, while a run that went wrong is a
 * OneShotRun whose end says so.
 */
#include "account/relay_one_shot.h"

#include <atomic>

#include "core/vault/device_credentials.h"
#include "relay/relay_command.h"

namespace quellora {
namespace {

std::atomic<std::int64_t> g_limit_ms{kRelayActionTimeLimit.count()};

}  // namespace

// As a default argument this is evaluated at each call, so a limit set by a test applies from the
// next run on.
std::chrono::milliseconds one_shot_time_limit() {
  return std::chrono::milliseconds(g_limit_ms.load());
}

void set_one_shot_time_limit_for_testing(std::chrono::milliseconds limit) {
  g_limit_ms.store(limit.count());
}

std::size_t one_shot_output_bound(std::string_view action) {
  return action == "list-browser-authorizations" ? kClientListOutputMaxBytes
                                                 : kOneShotOutputMaxBytes;
}

OneShotRun run_one_shot_action(const HostFolders& app, const std::string& action,
                               const ActionEnv& env, std::chrono::milliseconds limit) {
  OneShotRun run;
  Result<RelayCommand> command = relay_sidecar_command(app);
  // The run still says not_built here, its initial value.
  if (!command) return run;
  command->args = {action};
  for (const auto& [name, value] : env) set_command_env(*command, name, value);
  Result<RunOutput> ran = run_relay_action(*command, "", limit, one_shot_output_bound(action));
  if (!ran) {
    run.end = OneShotEnd::not_started;
    return run;
  }
  if (!ran->success()) {
    run.end = OneShotEnd::failed;
    return run;
  }
  run.end = OneShotEnd::succeeded;
  run.output = std::move(ran->stdout_bytes);
  return run;
}

Result<OneShotRun> run_device_action(const HostFolders& app, const RelayConfig& config,
                                     const std::string& action, const ActionEnv& extra,
                                     std::chrono::milliseconds limit) {
  Result<std::string> token = read_device_token(config.device_id);
  if (!token) return token.error();
  ActionEnv env{{"RELAY_SERVER_URL", config.server_url}, {"RELAY_DEVICE_TOKEN", *token}};
  env.insert(env.end(), extra.begin(), extra.end());
  return run_one_shot_action(app, action, env, limit);
}

}  // namespace quellora
