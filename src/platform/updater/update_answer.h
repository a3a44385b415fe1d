// The updater's answers to the page. A failure reaches the page as its code alone,
// "quellora:update_failed"; the cause goes to the host's error output.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace quellora {

// Writes `cause` to the error output and answers the failure code.
Error update_failed(const Error& cause);

// The answer of the updater's work on the blocking pool. An exception that leaves the work
// (memory running out while a package is held) ends that work only: it is reported as an
// unexpected failure, never with its text, and answered with the failure code, so neither the
// page nor the calls that wait for the same check wait for an answer that never comes.
Result<std::string> answer_of(const std::function<Result<std::string>()>& work);

}  // namespace quellora
