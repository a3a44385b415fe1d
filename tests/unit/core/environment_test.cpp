/*
 * Runs one table over the two variables that decide a seam's answer, the mode and the seam itself,
 * and checks both the mode test and the value handed back.
 */
#include "core/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_env.h"

namespace quellora {
namespace {

// A seam answers only when test mode is exactly "1"; any other spelling leaves it inert.
TEST(TestSeams, AnswerOnlyInTestMode) {
  struct Case {
    std::optional<std::string> mode;
    std::optional<std::string> seam;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, "/x", std::nullopt},
      {"0", "/x", std::nullopt},
      {"true", "/x", std::nullopt},
      {"1 ", "/x", std::nullopt},
      {"", "/x", std::nullopt},
      {"1", "/x", "/x"},
      {"1", "", std::nullopt},
      {"1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.value_or("(unset)") + " / " + c.seam.value_or("(unset)"));
    testing::ScopedEnv env;
    // Both variables are set or removed in each case, so a value inherited from the surrounding
    // shell cannot decide the result.
    if (c.mode)
      env.set("TAMBRIX_TEST_MODE", *c.mode);
    else
      env.unset("TAMBRIX_TEST_MODE");
    if (c.seam)
      env.set("TAMBRIX_CONFIG_PATH", *c.seam);
    else
      env.unset("TAMBRIX_CONFIG_PATH");
    // An unset optional compares unequal to "1", so this also expects false when the mode is
    // missing.
    EXPECT_EQ(is_test_mode(), c.mode == "1");
    EXPECT_EQ(test_seam("TAMBRIX_CONFIG_PATH"), c.expected);
  }
}

}  // namespace
}  // namespace quellora
