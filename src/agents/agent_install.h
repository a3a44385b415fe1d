// Installing an agent with its vendor's published command, and the command that signs it in.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/agent_availability.h"
#include "core/relay_config.h"
#include "core/result.h"

namespace quellora::agents {

// Downloads and npm can take minutes; an install that hangs beyond this is killed.
inline constexpr std::chrono::minutes kInstallLimit{10};

// The shell command line that installs the agent.
std::string install_command(AgentProvider provider);

// The agent's own sign-in command as an argument vector: the program first.
std::vector<std::string> sign_in_command(AgentProvider provider);

// Runs the install command through /bin/sh, then checks the agent with `config`. Fails with
// "quellora:agent_install_failed" when the install fails or leaves the agent missing, outdated
// or not working; an agent that is only not signed in counts as installed.
Result<AgentAvailability> install_agent_task(const RelayConfig& config, AgentProvider provider,
                                             std::chrono::milliseconds limit = kInstallLimit);

}  // namespace quellora::agents
