/*
 * Pins the JSON forms of RelayConfig: an indented file form, a compact form, and readers that take
 * either raw text or an already parsed value. Two sample records are written, compared byte for
 * byte and read back. The sparse form is also the base object from which small helpers derive
 * variants with a member changed, removed or turned into an array element. Those variants run
 * through both readers, except where parsing first would hide or reject what is being tested. The
 * closing tests cover the exact names of providers, adapters and fields.
 */
#include "core/settings/relay_config_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quellora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fills every member, with values that strain the writer: non-ASCII text, quotes, a backslash,
// control characters and two browser ids.
RelayConfig full_record() {
  RelayConfig c;
  c.server_url = "https://quellora.app";
  c.device_id = "dev_0123456789abcdef0123456789ABCDEF";
  c.account_email = "zoë@example.com";
  c.adapter = AgentAdapter::multi;
  c.default_provider = AgentProvider::claude;
  c.workspace = "/home/zoë/Проекты \"q\"\\tab\t";
  c.codex_bin = "/usr/bin/codex";
  c.kimi_bin = "";
  c.claude_bin = std::string("/opt/claude\x01\n/", 15);
  c.state_path = "/home/zoë/.local/share/app.quellora.desktop/relay-outbox.json";
  c.browser_ids = {"web_0123456789abcdef0123456789abcdef", "web_FEDCBA9876543210FEDCBA9876543210"};
  c.start_relay_on_launch = true;
  c.ui_language = "zh-CN";
  return c;
}

constexpr std::string_view kFullFileForm = R"({
  "server_url": "https://quellora.app",
  "device_id": "dev_0123456789abcdef0123456789ABCDEF",
  "account_email": "zoë@example.com",
  "adapter": "multi",
  "default_provider": "claude",
  "workspace": "/home/zoë/Проекты \"q\"\\tab\t",
  "codex_bin": "/usr/bin/codex",
  "kimi_bin": "",
  "claude_bin": "/opt/claude\u0001\n/\u0000",
  "state_path": "/home/zoë/.local/share/app.quellora.desktop/relay-outbox.json",
  "browser_ids": [
    "web_0123456789abcdef0123456789abcdef",
    "web_FEDCBA9876543210FEDCBA9876543210"
  ],
  "start_relay_on_launch": true,
  "ui_language": "zh-CN"
})";

// Sets only some members; the binaries, state path and browser ids keep the defaults of
// RelayConfig. Adapter and provider differ on purpose of comparison: a reader that swapped them
// would not give an equal record.
RelayConfig sparse_record() {
  RelayConfig c;
  c.server_url = "http://localhost:8080";
  c.device_id = "mac_00000000000000ff";
  c.account_email.reset();
  c.adapter = AgentAdapter::codex;
  c.default_provider = AgentProvider::mcode;
  c.workspace = "/w";
  c.start_relay_on_launch = false;
  c.ui_language.reset();
  return c;
}

// Unset optionals are written as null, and empty strings and lists are written out too, so all 13
// members are present. The helpers below depend on this completeness and on the order.
constexpr std::string_view kSparseFileForm = R"({
  "server_url": "http://localhost:8080",
  "device_id": "mac_00000000000000ff",
  "account_email": null,
  "adapter": "codex",
  "default_provider": "mcode",
  "workspace": "/w",
  "codex_bin": "",
  "kimi_bin": "",
  "claude_bin": "",
  "state_path": "",
  "browser_ids": [],
  "start_relay_on_launch": false,
  "ui_language": null
})";

TEST(RelayConfigJson, FileFormIsExactAndReadsBackEqual) {
  struct Case {
    RelayConfig record;
    std::string_view bytes;
  } cases[] = {{full_record(), kFullFileForm}, {sparse_record(), kSparseFileForm}};
  for (const auto& c : cases) {
    auto written = write_relay_config_file_form(c.record);
    // The ASSERT stops the test here on failure, because the result is dereferenced on the next
    // line.
    ASSERT_TRUE(written.ok()) << written.error_text();
    EXPECT_EQ(*written, c.bytes);
    auto read = read_relay_config_text(*written);
    ASSERT_TRUE(read.ok()) << read.error_text();
    EXPECT_EQ(*read, c.record);
  }
}

TEST(RelayConfigJson, CompactFormIsExactAndReadsBackEqual) {
  constexpr std::string_view kCompact =
      R"({"server_url":"https://quellora.app","device_id":"dev_0123456789abcdef0123456789ABCDEF",)"
      R"("account_email":"zoë@example.com","adapter":"multi","default_provider":"claude",)"
      R"("workspace":"/home/zoë/Проекты \"q\"\\tab\t","codex_bin":"/usr/bin/codex","kimi_bin":"",)"
      R"("claude_bin":"/opt/claude\u0001\n/\u0000",)"
      R"("state_path":"/home/zoë/.local/share/app.quellora.desktop/relay-outbox.json",)"
      R"("browser_ids":["web_0123456789abcdef0123456789abcdef","web_FEDCBA9876543210FEDCBA9876543210"],)"
      R"("start_relay_on_launch":true,"ui_language":"zh-CN"})";
  std::string compact = write_relay_config_compact(full_record());
  EXPECT_EQ(compact, kCompact);
  // Reads from a parsed nlohmann::json, which keeps members sorted by name, so the value reader
  // cannot rely on the written order.
  auto read = read_relay_config_value(nlohmann::json::parse(compact));
  ASSERT_TRUE(read.ok()) << read.error_text();
  EXPECT_EQ(*read, full_record());

  EXPECT_THAT(write_relay_config_compact(sparse_record()), HasSubstr(R"("account_email":null,)"));
  EXPECT_THAT(write_relay_config_compact(sparse_record()),
              HasSubstr(R"("browser_ids":[],"start_relay_on_launch":false,"ui_language":null})"));
}

TEST(RelayConfigJson, FileFormRefusesTextThatIsNotUtf8) {
  RelayConfig record = sparse_record();
  // The byte 0xFF can't occur in UTF-8. The file form fails on it, while the compact form still
  // returns text, with U+FFFD (EF BF BD) in its place.
  record.workspace = "/home/\xff";
  EXPECT_FALSE(write_relay_config_file_form(record).ok());
  EXPECT_THAT(write_relay_config_compact(record), HasSubstr("/home/\xEF\xBF\xBD"));
}

// The members of a valid object, to vary one at a time.
nlohmann::ordered_json base_object() {
  // The ordered type keeps the members as written, which array_of needs to turn them into
  // positions.
  return nlohmann::ordered_json::parse(kSparseFileForm);
}

// An existing member keeps its place when its value is replaced; a name not yet in the object
// would be appended at the end.
std::string with(const char* name, nlohmann::ordered_json value) {
  auto object = base_object();
  object[name] = std::move(value);
  return object.dump();
}

// Erasing a name that is not there does nothing, so a misspelt name would leave the object whole.
std::string without(std::initializer_list<const char*> names) {
  auto object = base_object();
  for (const char* name : names) object.erase(name);
  return object.dump();
}

// Builds the positional form from the first count values in member order, padded with null beyond
// the 13 there are. array_of(5) ends with default_provider and so lacks workspace, array_of(6) has
// just the required part plus account_email, and array_of(14) is one element too long.
std::string array_of(std::size_t count) {
  auto object = base_object();
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& value : object) {
    if (array.size() < count) array.push_back(value);
  }
  while (array.size() < count) array.push_back(nullptr);
  return array.dump();
}

struct Refusal {
  const char* name;
  std::string text;
  // An empty string is found in every message, so those rows check only that the text is refused.
  const char* message_part;  // what the error must name
  // Set where parsing to a value first would lose the point of the case: nlohmann::json throws on
  // trailing text, and folds repeated members into one.
  bool text_only;            // only the text reader sees the input as written
};

TEST(RelayConfigJson, ReadersRefuseMalformedRecords) {
  // The repeated-member row cuts the opening brace off base and puts its own start in front, so
  // server_url occurs three times in all. The error must name it even though the first two values
  // are equal.
  const std::string base = base_object().dump();
  const Refusal cases[] = {
      {"repeated member, same value",
       R"({"server_url":"https://a.example","server_url":"https://a.example",)" + base.substr(1),
       "`server_url`", true},
      {"trailing text", base + " x", "", true},
      {"second value", base + "{}", "", true},
      {"NUL and text after the value", base + std::string(1, '\0') + "garbage", "NUL", true},
      {"NUL after the value", base + std::string(1, '\0'), "NUL", true},
      {"byte-order mark", "\xEF\xBB\xBF" + base, "", true},
      {"empty text", "", "", true},
      {"only white space", " \t\r\n", "", true},
      {"first missing member named", without({"workspace", "device_id"}), "`device_id`", false},
      {"missing default_provider", without({"default_provider"}), "`default_provider`", false},
      {"array of 5", array_of(5), "5", false},
      {"array of 14", array_of(14), "14", false},
      {"adapter Multi", with("adapter", "Multi"), "`Multi`", false},
      {"provider multi", with("default_provider", "multi"), "`multi`", false},
      {"codex_bin null", with("codex_bin", nullptr), "`codex_bin`", false},
      {"workspace number", with("workspace", 5), "`workspace`", false},
      {"account_email number", with("account_email", 1), "`account_email`", false},
      {"browser id not a string", with("browser_ids", {"web_x", 3}), "`browser_ids`", false},
      {"browser_ids object", with("browser_ids", nlohmann::ordered_json::object()), "`browser_ids`",
       false},
      {"start flag as text", with("start_relay_on_launch", "true"), "`start_relay_on_launch`",
       false},
      {"string record", R"("config")", "", false},
      {"null record", "null", "", false},
      {"number record", "12", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_text = read_relay_config_text(c.text);
    ASSERT_FALSE(from_text.ok());
    EXPECT_THAT(from_text.error_text(), HasSubstr(c.message_part));
    // Reader errors are plain descriptions and must not contain the "quellora:" prefix that coded
    // errors carry.
    EXPECT_THAT(from_text.error_text(), Not(HasSubstr("quellora:")));
    if (c.text_only) continue;
    auto from_value = read_relay_config_value(nlohmann::json::parse(c.text));
    ASSERT_FALSE(from_value.ok());
    EXPECT_THAT(from_value.error_text(), HasSubstr(c.message_part));
  }
}

// Of the missing members adapter comes first by name, but the error must name server_url, the
// first in the record's own order.
TEST(RelayConfigJson, MissingNamesFirstRequiredMemberInDeclarationOrder) {
  auto read = read_relay_config_text(R"({"workspace":"/w","unknown":1})");
  ASSERT_FALSE(read.ok());
  EXPECT_THAT(read.error_text(), HasSubstr("`server_url`"));
}

std::string full_record_as_array() {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  // Parsing into the ordered type matters: with sorted keys the values would land in the wrong
  // positions of the array.
  const auto object = nlohmann::ordered_json::parse(kFullFileForm);
  for (const auto& value : object) array.push_back(value);
  return array.dump();
}

TEST(RelayConfigJson, ReadersAcceptTheOptionalShapes) {
  struct Case {
    const char* name;
    std::string text;
    RelayConfig expected;
  };
  // Works as the expected result for left-out members because the sparse record holds for each of
  // them just what the reader falls back to: empty strings, an empty list, false or no value.
  const RelayConfig defaults = sparse_record();
  RelayConfig empty_account = defaults;
  // An empty account is a value of its own and must not be read as the unset one that null stands
  // for.
  empty_account.account_email = "";
  RelayConfig odd_values = defaults;
  // The readers check shape, not meaning: the repeated browser id is kept twice and an unfamiliar
  // language is taken as it stands.
  odd_values.browser_ids = {"web_1", "web_1"};
  odd_values.ui_language = "xx";
  auto odd_object = base_object();
  odd_object["browser_ids"] = {"web_1", "web_1"};
  odd_object["ui_language"] = "xx";

  const Case cases[] = {
      {"optional members left out",
       without({"account_email", "codex_bin", "kimi_bin", "claude_bin", "state_path", "browser_ids",
                "start_relay_on_launch", "ui_language"}),
       defaults},
      {"unknown members of every kind skipped",
       R"({"extra":{"server_url":1,"server_url":2},"more":[1,{"x":null}],"server_url":"http://localhost:8080",)"
       R"("device_id":"mac_00000000000000ff","adapter":"codex","default_provider":"mcode",)"
       R"("workspace":"/w","extra":1.5,"flag":false})",
       defaults},
      {"JSON white space around", " \t\r\n" + base_object().dump() + "\n\t ", defaults},
      {"empty account stays a text", with("account_email", ""), empty_account},
      {"values only the validation judges", odd_object.dump(), odd_values},
      {"array of 6 takes defaults", array_of(6), defaults},
      {"array of 13", full_record_as_array(), full_record()},
  };
  // Each text goes through both readers and must give the same record. In the unknown-member row
  // "extra" occurs twice and holds a doubled server_url inside, so the refusal of repeats must not
  // reach unknown members or what is nested in them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto from_text = read_relay_config_text(c.text);
    ASSERT_TRUE(from_text.ok()) << from_text.error_text();
    EXPECT_EQ(*from_text, c.expected);
    auto from_value = read_relay_config_value(nlohmann::json::parse(c.text));
    ASSERT_TRUE(from_value.ok()) << from_value.error_text();
    EXPECT_EQ(*from_value, c.expected);
  }
}

TEST(RelayConfigJson, AbsentStartFlagReadsFalse) {
  auto read = read_relay_config_text(without({"start_relay_on_launch"}));
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->start_relay_on_launch);
}

TEST(RelayConfigJson, EnumerationNamesAreExact) {
  // Each provider name must survive reading and writing unchanged, and must also be accepted as an
  // adapter; "multi" is an adapter only.
  for (std::string_view name : {"codex", "kimi", "claude", "opencode", "zcode", "mcode"}) {
    auto provider = read_agent_provider(name);
    ASSERT_TRUE(provider.ok()) << name;
    EXPECT_EQ(agent_provider_name(*provider), name);
    ASSERT_TRUE(read_agent_adapter(name).ok()) << name;
  }
  EXPECT_EQ(*read_agent_adapter("multi"), AgentAdapter::multi);
  // Matching is exact: different case, an empty name, a leading space or a trailing newline is
  // refused rather than tidied up.
  for (std::string_view name : {"Codex", "multi", "", " kimi", "claude\n"}) {
    EXPECT_FALSE(read_agent_provider(name).ok()) << name;
  }
  EXPECT_THAT(read_agent_adapter("MULTI").error_text(),
              HasSubstr("`codex`, `kimi`, `claude`, `opencode`, `zcode`, `mcode`, `multi`"));
  // This variant takes a JSON value; a number or null gives an error instead of a default.
  EXPECT_EQ(*read_agent_provider_arg(nlohmann::json("zcode")), AgentProvider::zcode);
  EXPECT_FALSE(read_agent_provider_arg(nlohmann::json(2)).ok());
  EXPECT_FALSE(read_agent_provider_arg(nlohmann::json(nullptr)).ok());
}

TEST(RelayConfigJson, FieldNamesAreComparedExactly) {
  EXPECT_EQ(relay_config_field("ui_language"), RelayConfigField::ui_language);
  EXPECT_EQ(relay_config_field("server_url"), RelayConfigField::server_url);
  EXPECT_FALSE(relay_config_field("Server_url").has_value());
  EXPECT_FALSE(relay_config_field("server_url ").has_value());
}

}  // namespace
}  // namespace quellora
