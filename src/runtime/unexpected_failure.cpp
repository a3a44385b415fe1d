#include "runtime/unexpected_failure.h"

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace quellora {
namespace {

std::atomic<bool> g_fatal{false};

// The type's name as written in the source ("std::length_error"), or the mangled name when it
// cannot be read back.
std::string readable_type(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The exception being handled, by its type only: its text may quote what was read.
std::string failure_named() {
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return "an unexpected " + readable_type(typeid(e));
    } catch (...) {
    }
  }
  return "an unknown exception";
}

}  // namespace

void report_unexpected_failure(std::string_view runner) noexcept {
  try {
    std::string line = "Quellora: a task ended by " + failure_named() + " in ";
    line += runner;
    line += '\n';
    // One write, so lines of threads that fail at once do not mix.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    // No memory for the line: nothing more can be said.
  }
  if (g_fatal.load()) std::abort();
}

bool set_unexpected_failures_fatal(bool fatal) noexcept {
  return g_fatal.exchange(fatal);
}

}  // namespace quellora
