// The readiness record of one agent program, as the last check found it.
#pragma once

#include <optional>
#include <string>

#include "core/agent_kinds.h"

namespace quellora {

struct AgentAvailability {
  AgentProvider provider = AgentProvider::codex;
  AgentReadiness status = AgentReadiness::not_installed;
  std::optional<std::string> version;
  std::string minimum_version;
};

}  // namespace quellora
