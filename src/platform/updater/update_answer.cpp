/*
 * Reduces an update failure to one fixed code for the caller, with the cause printed to standard
 * error.
 */
#include "platform/updater/update_answer.h"

#include <cstdio>

#include "runtime/unexpected_failure.h"

namespace quellora {

Error update_failed(const Error& cause) {
  std::fprintf(stderr, "quellora:update_failed %s\n", cause.text.c_str());
  return error_code("update_failed");
}

Result<std::string> answer_of(const std::function<Result<std::string>()>& work) {
  try {
    // An error that the work returns passes through unchanged.
    return work();
  } catch (...) {
    report_unexpected_failure("the updater");
    return error_code("update_failed");
  }
}

}  // namespace quellora
