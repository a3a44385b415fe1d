/*
 * Turns readiness records into JSON: one ordered object is built for each record, the objects go
 * into an array in the list's order, and the text is produced once from the finished array.
 */
#include "agents/availability_json.h"

#include "core/json_writer.h"

namespace quellora::agents {

nlohmann::ordered_json agent_availability_json(const AgentAvailability& availability) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["provider"] = std::string(agent_provider_name(availability.provider));
  out["status"] = std::string(agent_readiness_name(availability.status));
  // A missing version becomes an explicit null, so the key is present in either case.
  out["version"] = availability.version ? nlohmann::ordered_json(*availability.version)
                                        : nlohmann::ordered_json(nullptr);
  out["minimum_version"] = availability.minimum_version;
  return out;
}

std::string agent_availability_list_json(const std::vector<AgentAvailability>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const AgentAvailability& a : list) out.push_back(agent_availability_json(a));
  return dump_json(out);
}

}  // namespace quellora::agents
