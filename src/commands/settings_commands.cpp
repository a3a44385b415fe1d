/*
 * Passes the given Relay configuration through validation and answers the error found, or the text
 * null.
 */
#include "commands/command_bodies.h"
#include "core/settings/settings_validation.h"

namespace quellora {

CommandResult validate_config_command(const RelayConfig& config) {
  Status valid = validate_relay_config(config);
  if (!valid) return valid.error();
  return std::string("null");
}

}  // namespace quellora
