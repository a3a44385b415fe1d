// The JSON form of agent readiness records, as the window receives them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/agent_availability.h"

namespace quellora::agents {

// {"provider", "status", "version" (or null), "minimum_version"} in this order.
nlohmann::ordered_json agent_availability_json(const AgentAvailability& availability);
std::string agent_availability_list_json(const std::vector<AgentAvailability>& list);

}  // namespace quellora::agents
