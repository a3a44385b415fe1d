/*
 * Checks that prefer_cpu_page_painting sets its environment variable to "1" when it is unset and
 * leaves an existing value alone, even "0".
 */
#include "platform/gtk/page_painting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quellora::gtk {
namespace {

constexpr const char* kVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

TEST(PagePainting, CpuPaintingIsChosenUnlessTheEnvironmentAlreadySaysHowToPaint) {
  const char* old = std::getenv(kVariable);
  // Copied into a string, because the pointer from getenv may no longer be valid once the variable
  // is changed.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {{std::nullopt, "1"}, {"0", "0"}, {"1", "1"}};
  for (const auto& c : cases) {
    if (c.before)
      ::setenv(kVariable, c.before->c_str(), 1);
    else
      ::unsetenv(kVariable);
    prefer_cpu_page_painting();
    const char* now = std::getenv(kVariable);
    ASSERT_NE(now, nullptr) << c.before.value_or("(unset)");
    EXPECT_EQ(std::string(now), c.after) << c.before.value_or("(unset)");
  }
  // An unset variable must be unset again, as an empty value would count as set.
  if (saved)
    ::setenv(kVariable, saved->c_str(), 1);
  else
    ::unsetenv(kVariable);
}

}  // namespace
}  // namespace quellora::gtk
