// The service-instance commands of the window.
#include "account/instance_capabilities.h"
#include "account/instance_switch.h"
#include "commands/command_bodies.h"

namespace quellora {

// Takes no lock and changes nothing: a probe may run beside any other command.
CommandResult probe_instance_command(AppHandle&, const StatePtr&, std::string server_url) {
  Result<InstanceCapabilities> capabilities = fetch_instance_capabilities(server_url);
  if (!capabilities) return capabilities.error();
  return instance_capabilities_json(*capabilities);
}

CommandResult switch_instance_command(AppHandle& app, const StatePtr& state, std::string server_url,
                                      std::string previous_server_url, bool confirmed) {
  Result<Bootstrap> answer =
      switch_instance(app, state, server_url, previous_server_url, confirmed);
  if (!answer) return answer.error();
  return bootstrap_json(*answer);
}

}  // namespace quellora
