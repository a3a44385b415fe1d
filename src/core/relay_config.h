// The saved settings record. Member order is the order of every JSON form the host
// writes and of the array form the readers accept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/agent_kinds.h"

namespace quellora {

struct RelayConfig {
  std::string server_url;
  std::string device_id;
  std::optional<std::string> account_email;
  AgentAdapter adapter = AgentAdapter::multi;
  AgentProvider default_provider = AgentProvider::codex;
  std::string workspace;
  std::string codex_bin;
  std::string kimi_bin;
  std::string claude_bin;
  std::string state_path;
  std::vector<std::string> browser_ids;
  bool start_relay_on_launch = false;
  std::optional<std::string> ui_language;

  bool operator==(const RelayConfig&) const = default;
};

}  // namespace quellora
