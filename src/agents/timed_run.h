// Running an agent program for a short question ("--version", a sign-in status) under a time
// limit. Output is read while the program runs and only a bounded amount is kept, so neither a
// chatty program nor a grandchild that keeps the pipes open can stall the check.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace quellora::agents {

inline constexpr std::chrono::milliseconds kAgentRunLimit{5000};
// Enough for any version or status text; the rest is read and dropped.
inline constexpr std::size_t kAgentOutputKept = std::size_t{64} * 1024;

struct FinishedCommand {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> exit_code;  // absent when a signal ended it
};

// Standard input is empty, the environment and working folder are the host's. Fails when the
// program cannot be started, or with "Agent status command timed out" after the limit (the
// program is then killed and reaped).
Result<FinishedCommand> run_with_timeout(const std::string& program,
                                         const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit = kAgentRunLimit);

// Standard output, one space, standard error, each decoded as UTF-8 with U+FFFD for invalid
// sequences.
std::string combined_output_text(const FinishedCommand& command);

// Finished by itself with code 0.
bool exit_succeeded(const Result<FinishedCommand>& run);

}  // namespace quellora::agents
