// The six agent programs and the Relay's adapter choice. In JSON always the lower-case
// name; any other text (other case included) is refused.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quellora {

enum class AgentProvider { codex = 0, kimi, claude, opencode, zcode, mcode };
enum class AgentAdapter { codex = 0, kimi, claude, opencode, zcode, mcode, multi };
enum class AgentReadiness { ready = 0, not_installed, not_logged_in, outdated, broken };

inline constexpr std::array<AgentProvider, 6> kAllAgentProviders = {
    AgentProvider::codex,    AgentProvider::kimi,  AgentProvider::claude,
    AgentProvider::opencode, AgentProvider::zcode, AgentProvider::mcode};

std::string_view agent_provider_name(AgentProvider provider);
std::optional<AgentProvider> parse_agent_provider(std::string_view name);

std::string_view agent_adapter_name(AgentAdapter adapter);
std::optional<AgentAdapter> parse_agent_adapter(std::string_view name);

std::string_view agent_readiness_name(AgentReadiness readiness);
std::optional<AgentReadiness> parse_agent_readiness(std::string_view name);

}  // namespace quellora
