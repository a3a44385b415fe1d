// The service-instance commands of the window.
#include "account/instance_capabilities.h"
#include "commands/command_bodies.h"

namespace quellora {

// Takes no lock and changes nothing: a probe may run beside any other command.
CommandResult probe_instance_command(AppHandle&, const StatePtr&, std::string server_url) {
  Result<InstanceCapabilities> capabilities = fetch_instance_capabilities(server_url);
  if (!capabilities) return capabilities.error();
  return instance_capabilities_json(*capabilities);
}

}  // namespace quellora
