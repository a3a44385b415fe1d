// The one check that every settings record passes before it is loaded, saved, applied or
// handed to the Relay. It answers the code of the first member that fails, so the window can
// point at one field, and never changes the record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/relay_config.h"
#include "core/result.h"

namespace quellora {

// Success, or "quellora:<code>" of the first failing member.
Status validate_relay_config(const RelayConfig& config);

// True when some id is not a client id ("web_" + 32 hexadecimal digits).
bool has_invalid_browser_id(const std::vector<std::string>& ids);

bool contains_byte(std::string_view text, char byte);

// A detailed failure carries the label and the system's reason; it stays inside the mappers.
Status check_workspace_dir(std::string_view path);
Status check_binary_path(std::string_view path, std::string_view label);

// Turn any detailed failure into the member's code.
Status workspace_error(const Status& detailed);
Status codex_path_error(const Status& detailed);
Status kimi_path_error(const Status& detailed);
Status claude_path_error(const Status& detailed);

}  // namespace quellora
