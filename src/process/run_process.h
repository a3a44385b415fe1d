// Runs a program to its end under a time limit, feeding standard input while it collects
// standard output and standard error. A run that outlives the limit is killed and reaped, so
// a hung program can never hold its caller (or a lock the caller holds) forever.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"
#include "process/child_process.h"

namespace quellora {

struct RunOutput {
  std::optional<int> exit_code;  // absent when a signal ended it
  std::optional<int> signal;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool timed_out = false;

  bool success() const { return !timed_out && exit_code == 0; }
};

// Fails only when the program cannot be started.
Result<RunOutput> run_process(const SpawnOptions& options, const std::string& stdin_bytes,
                              std::chrono::milliseconds limit);

// The environment of this process as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace quellora
