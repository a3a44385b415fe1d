/*
 * Checks the project's own JSON output against nlohmann::json, which serves as the reference.
 * JsonWriter must produce the same bytes for strings and for nested values, and it either replaces
 * text that is not UTF-8 or marks itself invalid, depending on how it was built. dump_json() is
 * checked for always replacing, with both the sorted and the ordered value type.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/unicode_text.h"

namespace quellora {
namespace {

using ordered_json = nlohmann::ordered_json;

std::string library_text(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The writer's strings must be the JSON library's, byte for byte: the page and the tests read
// answers that were written by the library before.
TEST(JsonWriter, StringsAreWrittenAsTheLibraryWritesThem) {
  // Holds all 32 control characters from 0x00 to 0x1F. They are appended one by one because a
  // literal read as a C string would end at the first.
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) every_control += c;
  // The length 10 in the NUL row is 3 + 1 + 6 and keeps the part behind the NUL. The last four
  // rows are malformed in different ways, so the number of replacement characters must also match
  // the library's.
  const std::vector<std::string> cases = {
      "",
      "plain",
      "quote \" backslash \\ slash / del \x7F",
      every_control,
      std::string("nul\0inside", 10),
      "zo\xC3\xAB \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80 \xE2\x80\xA8",
      "bad \xFF byte",
      "cut \xE2\x82",
      "overlong \xC0\xAF and surrogate \xED\xA0\x80",
      "\x80\x80\x80",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    std::string written;
    append_json_string(written, text);
    EXPECT_EQ(written, library_text(ordered_json(text)));
  }
}

TEST(JsonWriter, NestedValuesAreSeparatedAsTheLibrarySeparatesThem) {
  JsonWriter out;
  out.begin_object();
  out.key("a").begin_array().end_array();
  out.key("b").begin_object().end_object();
  out.key("c").strings({"x", "y"});
  out.key("d").begin_array();
  out.begin_object().key("e").null().key("f").boolean(false).end_object();
  // 4294967295 does not fit a signed 32-bit integer, so this fails if the writer narrows its
  // numbers.
  out.number(-7).number(4294967295).string_or_null(std::nullopt).string_or_null("g");
  out.end_array();
  out.key("h").boolean(true);
  out.end_object();
  // The ordered type keeps members in the order of insertion, which the comparison of whole texts
  // relies on.
  ordered_json expected = ordered_json::object();
  expected["a"] = ordered_json::array();
  expected["b"] = ordered_json::object();
  expected["c"] = {"x", "y"};
  expected["d"] = {ordered_json{{"e", nullptr}, {"f", false}}, -7, 4294967295LL, nullptr, "g"};
  expected["h"] = true;
  EXPECT_EQ(out.text(), library_text(expected));
  EXPECT_TRUE(out.valid());
}

TEST(JsonWriter, WithoutReplacementTextThatIsNotUtf8LeavesTheWriterInvalid) {
  JsonWriter strict(16, /*replace_invalid=*/false);
  strict.begin_array().string("fine").end_array();
  EXPECT_TRUE(strict.valid());
  // The same writer goes on, so the bad byte is the only new circumstance that can turn valid() to
  // false.
  strict.begin_array().string("bad \xFF").end_array();
  EXPECT_FALSE(strict.valid());

  JsonWriter lenient;
  lenient.string("bad \xFF");
  EXPECT_TRUE(lenient.valid());
  // The single byte FF becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(lenient.text(), "\"bad \xEF\xBF\xBD\"");
}

// The one dump of answers and diagnostic records never throws on outside text: what is not
// UTF-8 becomes U+FFFD, in member names as in values, in both kinds of value.
TEST(DumpJson, TextThatIsNotUtf8IsReplacedInNamesAndValues) {
  // In order: a lone Latin-1 byte, a continuation byte without a start, an overlong form, a
  // sequence cut short, and an encoded surrogate.
  const char* const hostile[] = {"caf\xE9", "\x80", "\xC0\xAF", "\xE2\x82", "\xED\xA0\x80"};
  for (const char* bad : hostile) {
    SCOPED_TRACE(bad);
    const nlohmann::json sorted = {{bad, bad}, {"list", {bad}}};
    const ordered_json ordered = {{bad, bad}, {"list", {bad}}};
    for (const std::string& text : {dump_json(sorted), dump_json(ordered)}) {
      EXPECT_TRUE(is_valid_utf8(text)) << text;
      // With exceptions turned off, parse() reports bad JSON as a discarded value, so a failure
      // shows the text instead of ending the test with an exception.
      EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
      EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace quellora
