// Whether one agent program can be used: installed, new enough, working and signed in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/agent_availability.h"
#include "core/relay_config.h"

namespace quellora::agents {

std::string_view minimum_version(AgentProvider provider);

AgentAvailability new_agent_availability(AgentProvider provider, AgentReadiness status,
                                         std::optional<std::string> version,
                                         std::string_view minimum);

// The first run of digits and dots with three numeric pieces, as written ("1.2.3" of
// "10.1.2.3.4" is "1.2.3"; leading zeros stay).
std::optional<std::string> find_version(std::string_view text);

// The line of a Z Code version text that names its runtime, or the whole text.
std::string zcode_runtime_text(const std::string& text);

// Never fails: every problem is a readiness value. Blocks while the agent's programs run
// (each at most 5 s), so it runs on blocking threads only.
AgentAvailability check_agent_availability(const RelayConfig& config, AgentProvider provider);

}  // namespace quellora::agents
