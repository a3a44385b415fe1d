// Runs a program to its end under a time limit, feeding standard input while it collects
// standard output and standard error. A run that outlives the limit is killed and reaped, so
// a hung program can never hold its caller (or a lock the caller holds) forever.
#pragma once

#include <chrono>
#include <memory>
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
  bool output_exceeded = false;  // standard output passed its bound and the program was killed

  bool success() const { return !timed_out && !output_exceeded && exit_code == 0; }
};

// Starts a program the one way the host starts the programs it runs: leading a process group
// of its own, with a guard in that group that kills it when the host ends, however it ends, and
// when the last handle is dropped. So nothing the program starts outlives the host either.
Result<std::shared_ptr<ChildProcess>> start_guarded(SpawnOptions options);

// Fails only when the program cannot be started. Standard output beyond `max_stdout` bytes
// (one line may be that long) ends the run: the program is killed and reaped and what it printed is
// dropped. Of each stream at most `keep_at_most` bytes are kept; the rest is read and dropped, so a
// chatty program neither blocks nor fills memory. The program always leads a process group of its
// own, bound to the host: an early end (the limit, too much output), the end of the run and the end
// of the host all kill that whole group, so nothing it started outlives it.
Result<RunOutput> run_process(const SpawnOptions& options, const std::string& stdin_bytes,
                              std::chrono::milliseconds limit,
                              std::size_t max_stdout = static_cast<std::size_t>(-1),
                              std::size_t keep_at_most = static_cast<std::size_t>(-1));

// The environment of this process as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace quellora
