#include "agents/agent_program.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "agents/search_path.h"
#include "core/environment.h"

namespace quellora::agents {
namespace {

// A regular file, its symbolic links followed; execute permission is not asked for here.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> configured_path(const RelayConfig& config, AgentProvider provider) {
  switch (provider) {
    case AgentProvider::codex:
      return config.codex_bin;
    case AgentProvider::kimi:
      return config.kimi_bin;
    case AgentProvider::claude:
      return config.claude_bin;
    case AgentProvider::mcode:
      return environment_variable("MCODE_BIN");
    case AgentProvider::opencode:
    case AgentProvider::zcode:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> first_regular_file(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates)
    if (is_regular_file(candidate)) return candidate;
  return std::nullopt;
}

// The places codex's own installers use, before any search.
std::vector<std::string> codex_install_places() {
  std::vector<std::string> places;
  // As for the search folders: an empty or relative home would name the working folder.
  if (auto home = home_dir(); home && !home->empty() && home->front() == '/')
    places.push_back(join_path(*home, ".codex/packages/standalone/current/bin/codex"));
  places.push_back(machine_place(
      "/Applications/ChatGPT.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex"));
  places.push_back(machine_place("/Applications/ChatGPT.app/Contents/Resources/codex"));
  return places;
}

std::optional<std::string> find_as_given(const RelayConfig& config, AgentProvider provider) {
  if (auto configured = configured_path(config, provider); configured && !configured->empty()) {
    if (is_regular_file(*configured)) return configured;
    return std::nullopt;
  }
  if (provider == AgentProvider::codex)
    if (auto found = first_regular_file(codex_install_places())) return found;
  return find_in_agent_search_dirs(agent_provider_name(provider));
}

}  // namespace

std::optional<std::string> find_agent_program(const RelayConfig& config, AgentProvider provider) {
  auto found = find_as_given(config, provider);
  if (!found || found->front() == '/') return found;
  // A bare relative name would be looked up in PATH by whoever starts it: the file found here
  // is meant, by its full path.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(*found, error);
  if (error) return std::nullopt;
  return absolute.string();
}

}  // namespace quellora::agents
