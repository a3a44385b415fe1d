// Reading a settings record that the window sends as a command argument.
#pragma once

#include <nlohmann/json.hpp>

#include "core/relay_config.h"
#include "core/result.h"

namespace quellora {

// The record, or the reader's reason why it cannot be read.
Result<RelayConfig> read_config_arg(const nlohmann::json& value);

}  // namespace quellora
