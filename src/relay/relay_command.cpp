/*
 * Describes a Relay process and turns the description into spawn options. A caller starts from
 * relay_sidecar_command, adds arguments and variables, and then either spawns the options itself
 * or has run_relay_action run the process to its end. Names stay unique among the command's
 * variables as long as they are set through set_command_env.
 */
#include "relay/relay_command.h"

#include <algorithm>

#include "core/host_folders.h"

namespace quellora {

Result<RelayCommand> relay_sidecar_command(const HostFolders& app) {
  RelayCommand command;
  command.program = app.relay_executable();
  if (command.program.empty()) return Error{"the Relay executable is not known"};
  // An empty value still overrides: the child gets "PKG_EXECPATH=" in place of what the host
  // inherited.
  set_command_env(command, "PKG_EXECPATH", "");
  set_command_env(command, "NODE_USE_SYSTEM_CA", "1");
  return command;
}

RelayCommand& set_command_env(RelayCommand& command, std::string name, std::string value) {
  for (auto& entry : command.env) {
    if (entry.first == name) {
      entry.second = std::move(value);
      return command;
    }
  }
  command.env.emplace_back(std::move(name), std::move(value));
  return command;
}

SpawnOptions relay_spawn_options(const RelayCommand& command,
                                 const std::vector<std::string>& inherited) {
  SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.working_dir = command.working_dir;
  for (const auto& entry : inherited) {
    const std::string name = entry.substr(0, entry.find('='));
    // Dropping the inherited entry leaves the child one value per overridden name: "PATH=/bin"
    // gives way to a PATH set by the command, while an untouched "LANG=C" passes through.
    const bool overridden = std::any_of(command.env.begin(), command.env.end(),
                                        [&](const auto& e) { return e.first == name; });
    if (!overridden) options.env.push_back(entry);
  }
  for (const auto& [name, value] : command.env)
    options.env.push_back(std::string(name).append("=").append(value));
  return options;
}

Result<RunOutput> run_relay_action(const RelayCommand& command, const std::string& stdin_bytes,
                                   std::chrono::milliseconds limit, std::size_t max_stdout) {
  SpawnOptions options = relay_spawn_options(command, current_environment());
  options.discard_stderr = true;  // an action's standard error is never read
  return run_process(options, stdin_bytes, limit, max_stdout);
}

}  // namespace quellora
