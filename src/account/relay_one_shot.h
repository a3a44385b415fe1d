// One-shot runs of the Relay executable for the account and client commands: one argument, the
// inputs in environment variables, nothing on standard input, standard error dropped, and the
// one-shot time limit, at which the action is killed and reaped.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/relay_config.h"
#include "core/result.h"

namespace quellora {

class HostFolders;

// How far an action got. Only `succeeded` (exit code 0) carries its standard output.
enum class OneShotEnd { not_built, not_started, failed, succeeded };

struct OneShotRun {
  OneShotEnd end = OneShotEnd::not_built;
  std::string output;
};

using ActionEnv = std::vector<std::pair<std::string, std::string>>;

// The limit every such action runs under unless its caller sets a shorter one; tests shorten it.
std::chrono::milliseconds one_shot_time_limit();
void set_one_shot_time_limit_for_testing(std::chrono::milliseconds limit);

// The most an action may print: its largest legitimate answer with room to spare. Past it the
// action is killed, so a runaway one cannot fill the host's memory.
inline constexpr std::size_t kOneShotOutputMaxBytes = std::size_t{1} << 20;
// The client list is the one long answer, some 300 bytes a client, and the service may list
// strangers beside the 1,180 clients a computer pairs at most: this holds nearly seven times
// those at 1 KiB each, or some 28,000 clients of the usual size.
inline constexpr std::size_t kClientListOutputMaxBytes = std::size_t{8} << 20;

// The bound of `action`'s output.
std::size_t one_shot_output_bound(std::string_view action);

// Runs `action` with `env` added in the given order. A signal, the time limit, output past
// the action's bound or an exit code other than 0 all end as `failed`.
OneShotRun run_one_shot_action(const HostFolders& app, const std::string& action,
                               const ActionEnv& env,
                               std::chrono::milliseconds limit = one_shot_time_limit());

// An action on this device's behalf: the service origin and the device token from the vault
// come first, then `extra`. The vault's error when the token cannot be read.
Result<OneShotRun> run_device_action(const HostFolders& app, const RelayConfig& config,
                                     const std::string& action, const ActionEnv& extra = {},
                                     std::chrono::milliseconds limit = one_shot_time_limit());

}  // namespace quellora
