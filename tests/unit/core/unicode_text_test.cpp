/*
 * Runs tables of inputs, malformed UTF-8 among them, through the helpers for validity, ASCII
 * prefixes, white space and excerpts. Each row stands on its own, and a failing one prints its
 * text. Bytes that form no valid character count neither as ASCII nor as white space, and an
 * excerpt escapes them one by one.
 */
#include "core/unicode_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quellora {
namespace {

TEST(UnicodeText, Utf8Validity) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"zoë Проекты 漢字 \xF0\x9F\x98\x80", true},
      {"\xFF", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"a\x80"
       "b",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

// The prefix ends at 7, 8, 16 and 70 bytes, so code that reads several bytes at a time is checked
// at its edges. 0x7F still counts as ASCII: 15 characters and that byte give 16.
TEST(UnicodeText, AsciiPrefixLength) {
  const std::string long_ascii(70, 'a');
  struct Case {
    std::string text;
    std::size_t length;
  } cases[] = {
      {"", 0},     {"abc", 3},         {long_ascii, 70},    {long_ascii + "\xC3\xAB", 70},
      {"\x80", 0}, {"1234567\xFF", 7}, {"12345678\xFF", 8}, {"123456789abcdef\x7F\xC2\x85", 16},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_prefix_length(c.text), c.length) << c.text;
}

TEST(UnicodeText, TrimsEveryWhiteSpaceCharacter) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"\u00A0\u2003a b\u3000\u2028", "a b"},
      {"\u0085x\u202F", "x"},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not white space
      {"x\xFF ", "x\xFF"},
      // Only a whole character is white space, however the bytes before it look.
      {"\xFF\xE2\x80\xA8", "\xFF"},
      {"\xE2\xE2\x80\xA8", "\xE2"},
      {"x\xE2\x80", "x\xE2\x80"},
      {"x\xE0\x80\xA0", "x\xE0\x80\xA0"},  // an overlong space
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
      {"\x85x\x85", "\x85x\x85"},
      {"\xF0\x80\x80\xA0", "\xF0\x80\x80\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
  EXPECT_TRUE(contains_unicode_white_space("a\u1680b"));
  EXPECT_FALSE(contains_unicode_white_space("a\u200Bb"));
}

// The dots come on top of max: "abcdef" with 4 gives seven characters, while "abcd" fits and gets
// none. In "ab漢" the last character takes bytes 3 to 5, so it is dropped whole. Doubling a
// backslash keeps real ones apart from escapes.
TEST(UnicodeText, EscapedExcerptIsShortAndPrintable) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string excerpt;
  } cases[] = {
      {"get_bootstrap", 64, "get_bootstrap"},
      {"", 64, ""},
      {"zoë 漢字", 64, "zoë 漢字"},
      {"line\nbreak\r\t", 64, "line\\x0Abreak\\x0D\\x09"},
      {std::string("nul\0", 4), 64, "nul\\x00"},
      {"del\x7F c1\xC2\x85 sep\xE2\x80\xA8", 64, "del\\x7F c1\\xC2\\x85 sep\\xE2\\x80\\xA8"},
      {"bad\xFF\xC3", 64, "bad\\xFF\\xC3"},
      {"back\\slash", 64, "back\\\\slash"},
      {"abcdef", 4, "abcd..."},
      {"abcd", 4, "abcd"},
      {"ab漢", 4, "ab..."},  // never cuts a character in two
      {std::string(1000, 'x'), 64, std::string(64, 'x') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_excerpt(c.text, c.max), c.excerpt) << c.text;
}

}  // namespace
}  // namespace quellora
