/*
 * Turns agent and readiness values into their names and back. Both directions rest on position: a
 * value's number is its index in the name table, so an enum and its table must keep the same
 * order. Parsing compares whole names exactly and answers nothing for an unknown one.
 */
#include "core/agent_kinds.h"

namespace quellora {
namespace {

constexpr std::array<std::string_view, 7> kAdapterNames = {"codex", "kimi",  "claude", "opencode",
                                                           "zcode", "mcode", "multi"};
constexpr std::array<std::string_view, 5> kReadinessNames = {"ready", "not_installed",
                                                             "not_logged_in", "outdated", "broken"};

// The index found is cast straight to Enum, so count must exceed neither N nor the number of
// values Enum has.
template <class Enum, std::size_t N>
std::optional<Enum> parse_name(const std::array<std::string_view, N>& names, std::size_t count,
                               std::string_view name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view agent_provider_name(AgentProvider provider) {
  return kAdapterNames[static_cast<std::size_t>(provider)];
}

std::optional<AgentProvider> parse_agent_provider(std::string_view name) {
  // The table is shared with the adapters; stopping after 6 names leaves out multi at index 6,
  // which parse_agent_adapter accepts.
  return parse_name<AgentProvider>(kAdapterNames, 6, name);
}

std::string_view agent_adapter_name(AgentAdapter adapter) {
  return kAdapterNames[static_cast<std::size_t>(adapter)];
}

std::optional<AgentAdapter> parse_agent_adapter(std::string_view name) {
  return parse_name<AgentAdapter>(kAdapterNames, kAdapterNames.size(), name);
}

std::string_view agent_readiness_name(AgentReadiness readiness) {
  return kReadinessNames[static_cast<std::size_t>(readiness)];
}

std::optional<AgentReadiness> parse_agent_readiness(std::string_view name) {
  return parse_name<AgentReadiness>(kReadinessNames, kReadinessNames.size(), name);
}

}  // namespace quellora
