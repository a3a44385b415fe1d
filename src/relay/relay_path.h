// The Relay's search path: the agents' folders first, in the order they were gathered, then the
// host's own PATH. The user's precedence is kept, each folder appears once, and empty or
// relative entries are dropped so that no program is ever looked up in the working folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quellora {

struct RelayPathInputs {
  std::vector<std::string> agent_bins;         // codex_bin, kimi_bin, claude_bin (empty: unset)
  std::vector<std::string> agent_search_dirs;  // in search order
  std::optional<std::string> host_path;        // the host's own PATH
};

inline constexpr const char* kFallbackRelayPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// The PATH value, as UTF-8 text (other bytes replaced).
std::string compose_relay_path(const RelayPathInputs& inputs);

}  // namespace quellora
