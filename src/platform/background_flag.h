// The start-in-background switch that the login item passes.
#pragma once

#include <string>
#include <vector>

namespace quellora {

inline constexpr const char* kBackgroundArgument = "--background";

// True when one of `args` (program path included) is exactly "--background": same case,
// same hyphens, nothing appended.
bool has_background_flag(const std::vector<std::string>& args);

}  // namespace quellora
