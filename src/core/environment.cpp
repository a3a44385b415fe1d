/*
 * Reads environment variables as optional text, and hides test seams outside test mode.
 */
#include "core/environment.h"

#include <cstdlib>

namespace quellora {

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_test_mode() {
  return environment_variable("TAMBRIX_TEST_MODE") == "1";
}

std::optional<std::string> test_seam(const char* name) {
  if (!is_test_mode()) return std::nullopt;
  auto value = environment_variable(name);
  // A seam set to an empty value counts as unset, unlike in environment_variable.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace quellora
