/*
 * Checks which texts read_json_answer() accepts: exactly one JSON value, with no repeated member
 * name within an object, nothing but white space around it and a bounded nesting depth.
 */
#include "core/json_answer.h"

#include <gtest/gtest.h>

#include <string>

namespace quellora {
namespace {

// Builds balanced arrays, so depth alone decides: nested(2) is "[[]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonAnswer, ReadsOneValueAndRefusesWhatCouldBeReadTwoWays) {
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"an object", R"( {"ok":true,"model":{"a":1}} )", true},
      {"a member twice", R"({"ok":false,"ok":true})", false},
      {"a member twice deeper down", R"({"a":[{"b":1,"b":2}]})", false},
      {"one name in two objects", R"({"a":{"x":1},"b":{"x":2}})", true},
      {"a NUL after the value", std::string(R"({"ok":false})") + '\0' + "x", false},
      {"more text after the value", R"({"ok":false} {"ok":true})", false},
      {"nesting at the limit", nested(kMaxAnswerDepth), true},
      {"nesting past the limit", nested(kMaxAnswerDepth + 1), false},
      {"nesting thousands deep", nested(8000), false},
      {"brackets inside a text", "[\"" + std::string(500, '[') + "\"]", true},
  };
  // Only acceptance is compared. The two rows at kMaxAnswerDepth and one above it fix the limit as
  // inclusive, whatever its value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_json_answer(c.text).has_value(), c.read);
  }
}

}  // namespace
}  // namespace quellora
