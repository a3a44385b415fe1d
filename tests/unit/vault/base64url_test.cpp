#include "core/vault/base64url.h"

#include <gtest/gtest.h>

#include "vault_test_support.h"

namespace quellora {
namespace {

std::vector<unsigned char> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64Url, EncodesWithUrlAlphabetAndNoPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"\xfb\xff", "-_8"},
      {"\xff\xff\xfe", "___-"},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64url_encode(bytes_of(c.bytes)), c.text);
    auto decoded = base64url_decode(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(*decoded, bytes_of(c.bytes)) << c.text;
  }
}

TEST(Base64Url, EveryLengthRoundTripsAndMatchesOpenSsl) {
  std::string bytes;
  for (int n = 0; n < 70; ++n) {
    auto text = base64url_encode(bytes_of(bytes));
    EXPECT_EQ(text, testing::encode_b64url(bytes)) << n;
    auto decoded = base64url_decode(text);
    ASSERT_TRUE(decoded) << n;
    EXPECT_EQ(*decoded, bytes_of(bytes)) << n;
    bytes.push_back(static_cast<char>(n * 37 + 250));
  }
}

TEST(Base64Url, RefusesEveryTextThatIsNotTheOneEncoding) {
  const char* refused[] = {
      "Zg==",    // padding
      "Zg=",     // padding
      "Zm9v=",   // padding after a full group
      "Z",       // a single leftover character holds no byte
      "Zm9vY",   // the same after full groups
      "Zh",      // leftover bits not zero
      "Zm+v",    // standard alphabet
      "Zm/v",    // standard alphabet
      "Zm 9v",   // white space
      "Zm9v\n",  // trailing line feed
  };
  for (const char* text : refused) EXPECT_FALSE(base64url_decode(text)) << text;
}

TEST(Base64Url, Key32AcceptsOnlyThe43CharacterEncodingOf32Bytes) {
  const std::string a43(43, 'A');
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {a43, true},
      {std::string(42, 'A') + "E", true},   // 'E' leaves the two spare bits clear
      {std::string(42, 'A') + "B", false},  // a spare bit set
      {std::string(42, 'A'), false},        // 31 bytes
      {std::string(44, 'A'), false},        // 33 bytes
      {a43 + "=", false},
      {a43 + " ", false},
      {" " + a43, false},
      {std::string(42, 'A') + "+", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_base64url_key32(c.text), c.accepted) << c.text;
}

}  // namespace
}  // namespace quellora
