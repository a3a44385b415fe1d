/*
 * Checks the rules for a server URL and the parser for absolute URLs. The first table gives
 * check_server_url whole URLs and compares the code it answers, covering syntax, scheme,
 * credentials and query or fragment. The other two look at what parse_absolute_url returns: the
 * host as an address or a domain name, and the normalized path. Many rows are odd spellings, since
 * a host has to be judged by what it resolves to as text, not by how it was typed.
 */
#include "core/settings/server_url.h"

#include <gtest/gtest.h>

#include "support/status_text.h"

namespace quellora {
namespace {

// The code check_server_url answers; "" for success.
struct UrlCase {
  // A std::string rather than a pointer, since one row holds a NUL inside the host; its length of
  // 21 keeps the part after the NUL in the input.
  std::string url;
  const char* code;
};

using testing::code_of;

TEST(ServerUrl, OriginRules) {
  const UrlCase cases[] = {
      // Valid https origins, with port, path, odd but legal forms.
      {"https://quellora.app", ""},
      {"https://quellora.app:8443/base/path", ""},
      {" \t\u00A0https://quellora.app\u3000\n", ""},
      {"HTTPS://QUELLORA.APP", ""},
      {"https:quellora.app", ""},
      {"https:\\\\quellora.app\\x", ""},
      {"https://exa\tmple.com", ""},
      {"https://%71uellora.app", ""},
      {"https://\xEF\xBD\x91uellora.app", ""},  // fullwidth q maps to q
      {"https://b\xC3\xBC"
       "cher.example",
       ""},
      {"https://a..b", ""},
      {"https://quellora.app:", ""},
      {"https://@quellora.app", ""},
      {"https://:@quellora.app", ""},
      // Not a URL.
      {"", "quellora:server_url_invalid"},
      {"   ", "quellora:server_url_invalid"},
      {"quellora.app", "quellora:server_url_invalid"},
      {"//quellora.app", "quellora:server_url_invalid"},
      {"127.0.0.1:8080", "quellora:server_url_invalid"},
      {"https://", "quellora:server_url_invalid"},
      {"https://user@", "quellora:server_url_invalid"},
      {"https://:443", "quellora:server_url_invalid"},
      {"https://exa mple.com", "quellora:server_url_invalid"},
      {"https://exa%20mple.com", "quellora:server_url_invalid"},
      {"https://exa%mple.com", "quellora:server_url_invalid"},
      {"https://exa<mple.com", "quellora:server_url_invalid"},
      {"https://quellora.app:65536", "quellora:server_url_invalid"},
      {"https://quellora.app:8a", "quellora:server_url_invalid"},
      {"https://[::1", "quellora:server_url_invalid"},
      {"https://[1:2:3:4:5:6:7:8:9]", "quellora:server_url_invalid"},
      {"https://[::1::]", "quellora:server_url_invalid"},
      {"http://127.0.0.256", "quellora:server_url_invalid"},
      {"http://1.2.3.4.5", "quellora:server_url_invalid"},
      {"http://127..1", "quellora:server_url_invalid"},
      {"http://foo.0x", "quellora:server_url_invalid"},
      {"http://foo.09", "quellora:server_url_invalid"},
      {"https://xn--a.example", "quellora:server_url_invalid"},
      {std::string("https://quel\0lora.app", 21), "quellora:server_url_invalid"},
      // Plain http only to loopback.
      {"http://localhost", ""},
      {"http://LocalHost:8080/api", ""},
      {"http://127.0.0.1", ""},
      {"http://127.0.0.5:3000", ""},
      {"http://127.1", ""},
      {"http://0x7f.1", ""},
      {"http://2130706433", ""},
      {"http://017700000001", ""},
      {"http://127.0.0.1.", ""},
      {"http://[::1]", ""},
      {"http://[0:0:0:0:0:0:0:1]:9000", ""},
      {"http://\xEF\xBD\x8C"
       "ocalhost",
       ""},  // fullwidth l maps to l
      {"http://example.com", "quellora:server_https_required"},
      {"http://128.0.0.1", "quellora:server_https_required"},
      {"http://126.255.255.255", "quellora:server_https_required"},
      {"http://localhost.", "quellora:server_https_required"},
      {"http://localhost.example.com", "quellora:server_https_required"},
      {"http://[::2]", "quellora:server_https_required"},
      {"http://[::ffff:127.0.0.1]", "quellora:server_https_required"},
      {"ws://localhost", "quellora:server_https_required"},
      {"ftp://quellora.app", "quellora:server_https_required"},
      {"file:///etc/passwd", "quellora:server_https_required"},
      {"mailto:a@quellora.app", "quellora:server_https_required"},
      {"localhost:8080", "quellora:server_https_required"},
      // No credentials.
      {"https://user@quellora.app", "quellora:server_credentials_forbidden"},
      {"https://user:@quellora.app", "quellora:server_credentials_forbidden"},
      {"https://:pw@quellora.app", "quellora:server_credentials_forbidden"},
      {"https://a@b@quellora.app", "quellora:server_credentials_forbidden"},
      // No query, no fragment, even empty ones.
      {"https://quellora.app/?", "quellora:server_components_forbidden"},
      {"https://quellora.app#", "quellora:server_components_forbidden"},
      {"https://quellora.app/a?b=1", "quellora:server_components_forbidden"},
      {"https://quellora.app/a#b?c", "quellora:server_components_forbidden"},
      // The first failing rule wins.
      {"http://user@remote.example", "quellora:server_https_required"},
      {"https://user@quellora.app/?q", "quellora:server_credentials_forbidden"},
      {"http://user@localhost/?q", "quellora:server_credentials_forbidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_of(check_server_url(c.url)), c.code) << "url: " << c.url;
  }
}

TEST(ServerUrl, NumericHostsParseToTheirAddress) {
  struct Case {
    const char* url;
    UrlHost host;
  } cases[] = {
      {"http://127.1", Ipv4Address{0x7F000001}},
      {"http://0x7F.0.0.1", Ipv4Address{0x7F000001}},
      {"http://0177.0.0.1", Ipv4Address{0x7F000001}},
      {"http://4294967295", Ipv4Address{0xFFFFFFFF}},
      {"http://10.0x10000", Ipv4Address{0x0A010000 - 0x10000 + 0x10000}},
      {"http://[::1]", Ipv6Address{{0, 0, 0, 0, 0, 0, 0, 1}}},
      {"http://[1::]", Ipv6Address{{1, 0, 0, 0, 0, 0, 0, 0}}},
      {"http://[1:2::7:8]", Ipv6Address{{1, 2, 0, 0, 0, 0, 7, 8}}},
      {"http://[::ffff:192.168.0.1]", Ipv6Address{{0, 0, 0, 0, 0, 0xFFFF, 0xC0A8, 0x0001}}},
      {"http://EXAMPLE.com", DomainHost{"example.com"}},
      {"http://b\xC3\xBC"
       "cher.de",
       DomainHost{"xn--bcher-kva.de"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_absolute_url(c.url);
    // The ASSERT keeps an unparsed URL from being dereferenced, and it also ends the loop, so
    // later rows do not run.
    ASSERT_TRUE(parsed.has_value()) << c.url;
    EXPECT_TRUE(parsed->host == c.host) << c.url;
  }
  // One more than 4294967295, the largest 32-bit address, is refused rather than wrapped to 0.
  // With four parts each must fit in a byte, whether the one over 255 is last or in the middle.
  EXPECT_FALSE(parse_absolute_url("http://4294967296").has_value());
  EXPECT_FALSE(parse_absolute_url("http://1.2.3.256").has_value());
  EXPECT_FALSE(parse_absolute_url("http://1.256.3.4").has_value());
}

// The path by the URL standard's path states, as `new URL(url).pathname` gives it.
TEST(ServerUrl, SpecialPathsResolveDotSegmentsAndBackslashes) {
  // A closing ".." leaves a trailing slash: /a/b/.. drops b and gives /a/. "%2e" counts as a dot
  // in either case, alone or mixed with a plain one, but three of them are an ordinary name.
  // "%252e" is not decoded twice, so it stays as written. A backslash separates like a slash in
  // these schemes.
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"http://h", "/"},
      {"http://h/", "/"},
      {"http://h?q", "/"},
      {"http://h/a/./b/../c", "/a/c"},
      {"http://h/a/..", "/"},
      {"http://h/a/b/..", "/a/"},
      {"http://h/..", "/"},
      {"http://h/%2e%2e/", "/"},
      {"http://h/%2E/", "/"},
      {"http://h/.%2E/x", "/x"},
      {"http://h/%2e./x", "/x"},
      {"http://h/a/%2e", "/a/"},
      {"http://h/%2e%2e%2e", "/%2e%2e%2e"},
      {"http://h/%252e/", "/%252e/"},
      {"http://h/.a/..", "/"},
      {"http://h\\", "/"},
      {"https://h:8443\\a\\..\\b", "/b"},
      {"http://h/a b\"<>`{}", "/a%20b%22%3C%3E%60%7B%7D"},
      {"http://h/\xC3\xBC", "/%C3%BC"},
      {"ws://h/a/../b#f", "/b"},
      {"foo://h/a/../b", ""},
  };
  // The foo row must still parse, but its path is expected to be empty: the path is given only for
  // special schemes such as http, https and ws.
  for (const auto& c : cases) {
    auto parsed = parse_absolute_url(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url;
    EXPECT_EQ(parsed->path, c.path) << c.url;
  }
}

}  // namespace
}  // namespace quellora
