// Reading the process environment, and the one answer to whether the host runs under its test
// harness.
#pragma once

#include <optional>
#include <string>

namespace quellora {

// The environment variable `name` (an empty value included), or nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

// TAMBRIX_TEST_MODE is exactly "1". Every test seam asks this one function, so none can act in
// a user's session by a check of its own that reads the variable differently.
bool is_test_mode();

// The non-empty test seam variable `name`, only in test mode; nothing otherwise.
std::optional<std::string> test_seam(const char* name);

}  // namespace quellora
