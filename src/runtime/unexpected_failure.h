// The last stop for an exception that a task or a main-loop callback lets out. The owner of the
// task answers for its own failures; what still escapes is written to standard error, without
// the exception's text (it may quote what was read: a path, a line of a file), and ends there,
// so one failed task neither ends the process nor the thread that runs the next one.
#pragma once

#include <string_view>

namespace quellora {

// Writes that a task run by `runner` (a pool's or a loop's name) ended by an unexpected failure.
void report_unexpected_failure(std::string_view runner) noexcept;

// Runs `task`; an exception it lets out is reported and goes no further.
template <class Task>
void run_reporting_failure(std::string_view runner, Task& task) noexcept {
  try {
    task();
  } catch (...) {
    report_unexpected_failure(runner);
  }
}

}  // namespace quellora
