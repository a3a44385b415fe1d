#include "agents/agent_install.h"

#include "agents/readiness.h"
#include "process/run_process.h"

namespace quellora::agents {

std::string install_command(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::codex:
      return "curl -fsSL https://chatgpt.com/codex/install.sh | sh";
    case AgentProvider::kimi:
      return "curl -fsSL https://code.kimi.com/install.sh | bash";
    case AgentProvider::claude:
      return "curl -fsSL https://claude.ai/install.sh | bash";
    case AgentProvider::opencode:
      return "npm install -g opencode-ai";
    case AgentProvider::zcode:
      return "npm install -g zcode-app-cli@3.11.2-22";
    case AgentProvider::mcode:
      return "curl -fsSL https://code.minimax.io/install.sh | bash";
  }
  return "false";
}

std::vector<std::string> sign_in_command(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::codex:
      return {"codex", "login"};
    case AgentProvider::kimi:
      return {"kimi", "login"};
    case AgentProvider::claude:
      return {"claude", "auth", "login"};
    case AgentProvider::opencode:
      return {"opencode", "auth", "login"};
    case AgentProvider::zcode:
      return {"zcode"};
    case AgentProvider::mcode:
      return {"mcode", "login"};
  }
  return {};
}

Result<AgentAvailability> install_agent_task(const RelayConfig& config, AgentProvider provider,
                                             std::chrono::milliseconds limit) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", install_command(provider)};
  options.env = current_environment();
  // The command is a pipeline ("curl ... | sh"): at the limit the whole group is killed, not
  // only the shell, so no download or half-run installer is left behind.
  options.own_process_group = true;
  // The installer's output is not shown anywhere; it is read and dropped so it cannot block.
  auto run = run_process(options, std::string(), limit, static_cast<std::size_t>(-1), 0);
  if (!run || !run->success()) return error_code("agent_install_failed");
  AgentAvailability checked = check_agent_availability(config, provider);
  if (checked.status != AgentReadiness::ready && checked.status != AgentReadiness::not_logged_in)
    return error_code("agent_install_failed");
  return checked;
}

}  // namespace quellora::agents
