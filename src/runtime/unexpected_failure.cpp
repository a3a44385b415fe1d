#include "runtime/unexpected_failure.h"

#include <unistd.h>

#include <string>

namespace quellora {

void report_unexpected_failure(std::string_view runner) noexcept {
  try {
    std::string line = "Quellora: a task ended by an unexpected failure in ";
    line += runner;
    line += " (quellora:diagnostic_hidden)\n";
    // One write, so lines of threads that fail at once do not mix.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    // No memory for the line: nothing more can be said.
  }
}

}  // namespace quellora
