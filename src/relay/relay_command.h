// The one way the host runs the Relay executable: the long run and every one-shot action. The
// environment is the host's own with the command's variables set over it, in the order set.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "process/child_process.h"
#include "process/run_process.h"

namespace quellora {

class HostFolders;

struct RelayCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> env;  // set over the inherited environment
};

// One-shot actions end within this or are killed, so a hung action cannot hold a lock forever.
inline constexpr std::chrono::milliseconds kRelayActionTimeLimit{120000};

// The Relay executable beside the host with PKG_EXECPATH present and empty and
// NODE_USE_SYSTEM_CA "1"; no argument, no working folder.
Result<RelayCommand> relay_sidecar_command(const HostFolders& app);

// Sets (or replaces) one variable.
RelayCommand& set_command_env(RelayCommand& command, std::string name, std::string value);

// The spawn options: `inherited` ("NAME=value" entries) with the command's variables set over.
SpawnOptions relay_spawn_options(const RelayCommand& command,
                                 const std::vector<std::string>& inherited);

// Runs a one-shot action to its end under `limit`, feeding `stdin_bytes`.
Result<RunOutput> run_relay_action(const RelayCommand& command, const std::string& stdin_bytes,
                                   std::chrono::milliseconds limit = kRelayActionTimeLimit,
                                   std::size_t max_stdout = static_cast<std::size_t>(-1));

}  // namespace quellora
