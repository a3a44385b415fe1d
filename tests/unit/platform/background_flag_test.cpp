/*
 * Checks has_background_flag against a table of argument lists, where one argument equal to
 * "--background" in full, at any position, is enough.
 */
#include "platform/background_flag.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

TEST(BackgroundFlag, OnlyTheExactArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool expected;
  };
  // The near misses differ in case, dashes, an added value, a space or an extra letter; each of
  // them must be refused, so neither prefix matching nor trimming is allowed.
  const Case cases[] = {
      {{"/usr/bin/quellora"}, false},
      {{"/usr/bin/quellora", "--background"}, true},
      {{"/usr/bin/quellora", "--verbose", "x", "--background"}, true},  // after others
      {{"/usr/bin/quellora", "--background", "--background"}, true},
      {{"/usr/bin/quellora", "--Background"}, false},
      {{"/usr/bin/quellora", "--BACKGROUND"}, false},
      {{"/usr/bin/quellora", "-background"}, false},
      {{"/usr/bin/quellora", "---background"}, false},
      {{"/usr/bin/quellora", "background"}, false},
      {{"/usr/bin/quellora", "--background=true"}, false},
      {{"/usr/bin/quellora", "--background="}, false},
      {{"/usr/bin/quellora", " --background"}, false},
      {{"/usr/bin/quellora", "--background "}, false},
      {{"/usr/bin/quellora", "--backgroundx"}, false},
      {{"--background"}, true},  // the program path is scanned too
  };
  for (const auto& c : cases) {
    // The brackets make stray spaces visible in a failure message, as in [ --background].
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(has_background_flag(c.args), c.expected) << shown;
  }
}

}  // namespace
}  // namespace quellora
