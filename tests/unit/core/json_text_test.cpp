/*
 * Checks two scans over raw JSON text that need no parser: one looks for a NUL byte, the other
 * compares the bracket depth with a limit.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quellora {
namespace {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonText, NulByteAnywhereIsFound) {
  using namespace std::string_literals;
  EXPECT_FALSE(json_text_has_nul(R"({"a":"b"})"));
  EXPECT_FALSE(json_text_has_nul(""));
  // The s suffix keeps the full length of the literal; as a plain C string the text would end at
  // the NUL and the byte would go unseen.
  EXPECT_TRUE(json_text_has_nul("{}\0garbage"s));
  EXPECT_TRUE(json_text_has_nul("\0"s));
  EXPECT_TRUE(json_text_has_nul("{\"a\":1}  \0"s));
}

TEST(JsonText, NestingIsCountedOutsideStringsOnly) {
  // The limit is inclusive and counts objects and arrays alike: {"a":[{"b":[]}]} opens four
  // levels, so 4 passes and 3 does not. If stray closers were subtracted, "]]]][[[" would end at
  // -1 and pass a limit of 2; counted from zero it reaches 3.
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"", 0, true},
      {"1", 0, true},
      {"{}", 0, false},
      {"{}", 1, true},
      {R"({"a":[{"b":[]}]})", 4, true},
      {R"({"a":[{"b":[]}]})", 3, false},
      {"[][][][]", 1, true},  // siblings do not add up
      {R"(["[[[[", "{{{{"])", 1, true},
      {R"(["\"[[[[", "\\", "[[["])", 1, true},  // escaped quotes and backslashes
      {R"(["\\"[[]])", 1, false},               // the string ends after the escaped backslash
      {"]]]][[", 2, true},                      // stray closers do not lower the count
      {"]]]][[[", 2, false},
      {nested_arrays(64), 64, true},
      {nested_arrays(65), 64, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_nesting_within(c.text, c.limit), c.within) << c.text << " / " << c.limit;
}

TEST(JsonText, VeryDeepNestingIsRefusedWithoutRecursion) {
  EXPECT_FALSE(json_nesting_within(nested_arrays(300000), 64));
  EXPECT_FALSE(json_nesting_within(std::string(5000000, '['), 64));
}

}  // namespace
}  // namespace quellora
