// The last stop for an exception that a task or a main-loop callback lets out. The owner of the
// task answers for its own failures, and whatever the task held (a flag, a run, a count) ends
// with it through a scope guard; what still escapes is written to standard error as one line
// that names the exception's type but never its text (it may quote what was read: a path, a
// line of a file), and ends there, so one failed task neither ends the process nor the thread
// that runs the next one. Under test such a line is a programming error, and the process ends
// with it, so no test can pass with a failure that only looks contained.
#pragma once

#include <string_view>

namespace quellora {

// Writes that a task run by `runner` (a pool's or a loop's name) ended by the exception being
// handled now, named by its type; then ends the process when failures are fatal. Called from
// a handler (catch) only.
void report_unexpected_failure(std::string_view runner) noexcept;

// Whether a reported failure also ends the process (abort): the host sets it in test mode,
// every test program sets it, and a test that makes a task fail on purpose clears it for that
// test. Answers the setting it replaces.
bool set_unexpected_failures_fatal(bool fatal) noexcept;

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
