/*
 * Leaves all checking to the core settings reader and adds none itself.
 */
#include "commands/config_arg.h"

#include "core/settings/relay_config_json.h"

namespace quellora {

Result<RelayConfig> read_config_arg(const nlohmann::json& value) {
  return read_relay_config_value(value);
}

}  // namespace quellora
