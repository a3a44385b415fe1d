// Where an agent's program is: the one look-up that both the readiness check and the sign-in
// use, so that the terminal always gets the program that the check ran.
#pragma once

#include <optional>
#include <string>

#include "core/agent_kinds.h"
#include "core/relay_config.h"

namespace quellora::agents {

// The path configured for the agent (the settings' codex_bin, kimi_bin, claude_bin; MCODE_BIN
// for mcode), else codex's own install places, else the first match over the agent search
// folders. A configured path that names no regular file ends the look-up with nothing. The
// answer is absolute: a relative configured path is taken from the working folder once, here.
std::optional<std::string> find_agent_program(const RelayConfig& config, AgentProvider provider);

}  // namespace quellora::agents
