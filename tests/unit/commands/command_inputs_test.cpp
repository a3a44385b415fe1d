/*
 * Pins how JSON arguments become typed command inputs or a refusal text. Objects are read by
 * member name, and the two client pairing records can also be read from an array, where position
 * decides the field. Refusals run through one table, for which ok_of brings readers with different
 * result types to a common signature.
 */
#include "account/command_inputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quellora {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST(CommandInputs, MembersAreFoundByNameAndUnknownOnesIgnored) {
  // The order differs from the array form on purpose of the check: a reader going by position
  // would put `share` into server_url.
  const json value = {{"initiator_share", "share"}, {"protocol", "p"},
                      {"pairing_id", "pair"},       {"expected_device_id", "dev"},
                      {"server_url", "https://a"},  {"extra", {1, 2}}};
  auto in = read_start_browser_pairing_input(value);
  ASSERT_TRUE(in.ok()) << in.error_text();
  EXPECT_EQ(in->server_url, "https://a");
  EXPECT_EQ(in->expected_device_id, "dev");
  EXPECT_EQ(in->pairing_id, "pair");
  EXPECT_EQ(in->protocol, "p");
  EXPECT_EQ(in->initiator_share, "share");
}

TEST(CommandInputs, TheClientPairingRecordsAlsoReadTheirArrayForm) {
  // Five texts in field order: element 3, `proto`, becomes the protocol. The completing record
  // takes six, the last two being browser_id and desktop_confirm.
  auto start = read_start_browser_pairing_input(json{"u", "d", "p", "proto", "s"});
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->protocol, "proto");
  auto complete = read_complete_browser_pairing_input(json{"u", "d", "k", "p", "b", "c"});
  ASSERT_TRUE(complete.ok());
  EXPECT_EQ(complete->browser_id, "b");
  EXPECT_EQ(complete->desktop_confirm, "c");
}

struct Refused {
  std::string what;
  Result<bool> (*read)(const json&);
  json value;
  std::string reason;
};

// The reader is a template argument, so each instantiation is a plain function whose address fits
// Refused::read. The record itself is dropped; only success or the error text is passed on.
template <class T, Result<T> (*Reader)(const json&)>
Result<bool> ok_of(const json& value) {
  auto r = Reader(value);
  if (!r) return r.error();
  return true;
}

TEST(CommandInputs, UnreadableRecordsSayWhy) {
  const json login = {{"server_url", "u"},
                      {"expected_device_id", "d"},
                      {"device_id", "i"},
                      {"device_token", "t"},
                      {"account_email", "a"}};
  // Each copy spoils one member of a complete record, so the refusal can only be about that
  // member.
  json login_missing = login;
  login_missing.erase("account_email");
  json login_number = login;
  login_number["device_token"] = 12;
  // Array refusals state the required length and count elements from zero: the number 4 stands in
  // fourth place and is reported as `element 3`.
  const std::vector<Refused> cases = {
      {"missing member", &ok_of<CompleteDesktopLoginInput, read_complete_desktop_login_input>,
       login_missing, "`account_email`"},
      {"member not a text", &ok_of<CompleteDesktopLoginInput, read_complete_desktop_login_input>,
       login_number, "`device_token`"},
      {"null member", &ok_of<CompletePairingInput, read_complete_pairing_input>,
       json{{"server_url", nullptr}}, "`server_url`"},
      {"array form of a sign-in record",
       &ok_of<CompleteDesktopLoginInput, read_complete_desktop_login_input>,
       json{"u", "d", "i", "t", "a"}, "expected an object"},
      {"array form of the first pairing", &ok_of<CompletePairingInput, read_complete_pairing_input>,
       json{"u", "d", "i", "b", "t", "k"}, "expected an object"},
      {"short array", &ok_of<StartBrowserPairingInput, read_start_browser_pairing_input>,
       json{"u", "d", "p", "proto"}, "expected 5"},
      {"long array", &ok_of<CompleteBrowserPairingInput, read_complete_browser_pairing_input>,
       json{"u", "d", "k", "p", "b", "c", "x"}, "expected 6"},
      {"array element not a text",
       &ok_of<StartBrowserPairingInput, read_start_browser_pairing_input>,
       json{"u", "d", "p", 4, "s"}, "element 3"},
      {"a text", &ok_of<StartBrowserPairingInput, read_start_browser_pairing_input>, json("u"),
       "expected an object or an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.read(c.value);
    ASSERT_FALSE(r.ok());
    // Only a part of the text is compared, so the wording around the member name or count may
    // change.
    EXPECT_THAT(r.error_text(), HasSubstr(c.reason));
  }
}

}  // namespace
}  // namespace quellora
