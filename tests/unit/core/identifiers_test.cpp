/*
 * Checks the forms of identifiers, accounts and addresses at their edges: exact prefix, exact
 * length and permitted characters. The first test puts each text through five checkers at once, so
 * a text accepted as one kind is also shown to be refused as the other four. The remaining tests
 * cover accounts and email addresses, the single error code of a failed pairing, and the
 * placeholder device id, which is deliberately not a valid device id.
 */
#include "core/identifiers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quellora {
namespace {

// 32 hexadecimal digits in both letter cases. The cases below cut or extend this text to miss the
// length by one.
const std::string kHex32 = "0123456789abcdefABCDEF0123456789";
// 43 characters: 26 small letters, 10 capitals, "-", "_" and 5 digits, so each permitted class of
// character occurs.
const std::string kSafe43 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";

// One text with the answer expected from each of the five checkers. At most one flag is true in a
// row, since the forms exclude each other.
struct FormCase {
  const char* name;
  std::string text;
  bool device, browser, pairing, login, token;
};

TEST(Identifiers, FormChecks) {
  // Swaps one byte and keeps the length, so a refusal can only come from the character. Position
  // 10 lies behind the 4-byte "dev_" and position 20 behind the 5-byte "pair_", so the prefix
  // stays whole.
  auto with_body_byte = [](std::string text, std::size_t at, char c) {
    text[at] = c;
    return text;
  };
  // Some rows keep the right byte count on purpose. The non-ASCII pairing id drops two characters
  // and adds the two bytes of one letter, giving 43 again; the token with NUL is 42 letters plus
  // the NUL. A check of length alone would accept both.
  const FormCase cases[] = {
      {"device id, mixed case", "dev_" + kHex32, true, false, false, false, false},
      {"device id, 31 digits", "dev_" + kHex32.substr(1), false, false, false, false, false},
      {"device id, 33 digits", "dev_" + kHex32 + "a", false, false, false, false, false},
      {"device id, prefix capitals", "DEV_" + kHex32, false, false, false, false, false},
      {"device id, g in body", with_body_byte("dev_" + kHex32, 10, 'g'), false, false, false, false,
       false},
      {"client id", "web_" + kHex32, false, true, false, false, false},
      {"client id, prefix mixed case", "Web_" + kHex32, false, false, false, false, false},
      {"placeholder device id", "mac_0123456789abcdef", false, false, false, false, false},
      {"pairing id", "pair_" + kSafe43, false, false, true, false, false},
      {"pairing id, prefix capitals", "PAIR_" + kSafe43, false, false, false, false, false},
      {"pairing id, '='", with_body_byte("pair_" + kSafe43, 20, '='), false, false, false, false,
       false},
      {"pairing id, '+'", with_body_byte("pair_" + kSafe43, 20, '+'), false, false, false, false,
       false},
      {"pairing id, '/'", with_body_byte("pair_" + kSafe43, 20, '/'), false, false, false, false,
       false},
      {"pairing id, space", with_body_byte("pair_" + kSafe43, 20, ' '), false, false, false, false,
       false},
      {"pairing id, non-ASCII letter", "pair_" + kSafe43.substr(2) + "\xC3\xA9", false, false,
       false, false, false},
      {"pairing id, 42", "pair_" + kSafe43.substr(1), false, false, false, false, false},
      {"login request", "dlogin_" + kSafe43, false, false, false, true, false},
      {"login request, 44", "dlogin_" + kSafe43 + "a", false, false, false, false, false},
      {"token", kSafe43, false, false, false, false, true},
      {"token of dashes and underscores", std::string(21, '-') + std::string(22, '_'), false, false,
       false, false, true},
      {"token, 44", kSafe43 + "A", false, false, false, false, false},
      {"token with padding", kSafe43.substr(1) + "=", false, false, false, false, false},
      {"token with NUL", std::string(42, 'a') + '\0', false, false, false, false, false},
      {"empty", "", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_device_id(c.text), c.device);
    EXPECT_EQ(is_browser_id(c.text), c.browser);
    EXPECT_EQ(is_pairing_id(c.text), c.pairing);
    EXPECT_EQ(is_desktop_login_request_id(c.text), c.login);
    EXPECT_EQ(is_url_safe_token(c.text), c.token);
  }
}

TEST(Identifiers, AccountsAndAddresses) {
  const std::string local64(64, 'l');
  // 64 + 1 + 251 + 4 = 320 bytes, the longest address accepted here; the row with an "x" in front
  // has 321 and is refused.
  const std::string address320 = local64 + "@" + std::string(251, 'd') + ".com";
  // An account is either an email address or a plain name of 3 to 64 characters, so each row with
  // email true has account true as well. White space is refused wherever it stands, including the
  // non-ASCII spaces U+00A0 and U+3000, while other non-ASCII letters are accepted in an address.
  struct Case {
    std::string text;
    bool email;
    bool account;
  } cases[] = {
      {"abc", false, true},
      {"a.b_c-d", false, true},
      {"ab", false, false},
      {std::string(64, 'a'), false, true},
      {std::string(65, 'a'), false, false},
      {"ab c", false, false},
      {"a@b.c", true, true},
      {"ana@example.com", true, true},
      {address320, true, true},
      {"x" + address320, false, false},
      {"a@bc", false, false},
      {"@b.c", false, false},
      {"a@", false, false},
      {"a@b@c.d", false, false},
      {"a @b.c", false, false},
      {" a@b.c", false, false},
      {"a@b.c\u00A0", false, false},
      {"a@b.c\u3000", false, false},
      {"zoë@exämple.com", true, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_email_address(c.text), c.email) << c.text;
    EXPECT_EQ(is_valid_account(c.text), c.account) << c.text;
  }
  // An empty text passes is_safe_name(), so a caller that needs a name must check for emptiness
  // itself.
  EXPECT_TRUE(is_safe_name(""));
  EXPECT_TRUE(is_safe_name("Az09._-"));
  EXPECT_FALSE(is_safe_name("a/b"));
  EXPECT_FALSE(is_safe_name("é"));
}

TEST(Identifiers, RolledBackPairingAnswersOneCode) {
  // The answer is the same whether or not a second error is passed along with the first, and
  // neither input text shows up in it.
  EXPECT_EQ(pairing_failed_error("quellora:vault_write_failed", std::nullopt).text,
            "quellora:pairing_failed");
  EXPECT_EQ(pairing_failed_error("x", std::string("quellora:settings_save_failed")).text,
            "quellora:pairing_failed");
}

TEST(Identifiers, PlaceholderDeviceIdIsZeroPaddedLowerHex) {
  // The number fills 16 digits: 0xABCDEF has 6, so 10 zeros go in front. The largest 64-bit value
  // needs all 16 and is not cut.
  EXPECT_EQ(placeholder_device_id(0), "mac_0000000000000000");
  EXPECT_EQ(placeholder_device_id(0xABCDEF), "mac_0000000000abcdef");
  EXPECT_EQ(placeholder_device_id(~std::uint64_t{0}), "mac_ffffffffffffffff");
  // Both the "mac_" prefix and the 16 digits differ from the "dev_" and 32 digits of a real id, so
  // a placeholder cannot pass for one.
  EXPECT_FALSE(is_device_id(placeholder_device_id(1)));
}

}  // namespace
}  // namespace quellora
