// The window's agent commands: the availability list, installing an agent and opening its
// sign-in in a terminal.
#include "agents/agent_install.h"
#include "agents/agent_program.h"
#include "agents/availability_json.h"
#include "agents/availability_refresh.h"
#include "agents/blocking_call.h"
#include "commands/command_bodies.h"
#include "core/json_writer.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"

namespace quellora {

CommandResult get_agent_availability_command(AppHandle& app, const StatePtr& state) {
  auto list = agents::run_blocking<std::vector<AgentAvailability>>(app, [&app, state] {
    // The tray relabels its agent items from the list just stored.
    return agents::refresh_agent_availability(
        *state, [&app, &state] { (void)app.refresh_tray_from_state(*state); });
  });
  if (!list) return error_code("agent_check_failed");
  return agents::agent_availability_list_json(*list);
}

CommandResult install_agent_command(TaskHandOver& app, const StatePtr& state,
                                    AgentProvider provider) {
  const RelayConfig config = state->config_snapshot();
  auto installed = agents::run_blocking<Result<AgentAvailability>>(
      app, [config, provider] { return agents::install_agent_task(config, provider); });
  if (!installed || !installed->ok()) return error_code("agent_install_failed");
  return dump_json(agents::agent_availability_json(installed->value()));
}

CommandResult open_agent_login_command(DesktopServices& app, const RelayConfig& config,
                                       AgentProvider provider) {
  std::vector<std::string> command = agents::sign_in_command(provider);
  // The terminal gets the program the readiness check runs, by its full path: it would look a
  // bare name up itself, in PATH entries that may name the working folder.
  const auto program = agents::find_agent_program(config, provider);
  if (!program) return error_code("agent_login_failed");
  command.erase(command.begin());
  if (!app.open_in_terminal(*program, command).ok()) return error_code("agent_login_failed");
  return std::string("null");
}

}  // namespace quellora
