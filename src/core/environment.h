// Reading the process environment.
#pragma once

#include <optional>
#include <string>

namespace quellora {

// The environment variable `name` (an empty value included), or nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace quellora
