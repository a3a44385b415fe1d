/*
 * Server addresses typed by a user are reduced to a bare origin or refused with a specific error.
 * Two tables drive the same function: one lists accepted spellings with their reduced form, the
 * other refused spellings with the rule that is reported. Https may name any host, while plain
 * http is accepted only for loopback.
 */
#include "account/server_url.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

struct UrlCase {
  const char* input;
  const char* expected;  // the origin, or the error text
};

TEST(NormalizeServerUrl, AcceptsAndReducesToTheOrigin) {
  // Default ports vanish (443 for https, 80 for http) but 8443 stays. Short and long loopback
  // forms are rewritten, so 127.1 becomes 127.0.0.1. A path is fine if its dot segments cancel
  // out: /a/.. leaves just the root.
  const UrlCase cases[] = {
      {"  HTTPS://Example.COM/  ", "https://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"https://@example.com", "https://example.com"},
      {"https://example.com/a/..", "https://example.com"},
      {"http://LocalHost:8080", "http://localhost:8080"},
      {"http://localhost", "http://localhost"},
      {"http://127.1.2.3", "http://127.1.2.3"},
      {"http://127.1", "http://127.0.0.1"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
      {"http://localhost:80/", "http://localhost"},
      // Dot segments in any percent-encoded spelling, and "\\" as a separator in http(s).
      {"http://127.0.0.1:8080/%2e%2e/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/%2E/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080\\", "http://127.0.0.1:8080"},
      {"https://example.com/a/.%2E", "https://example.com"},
      {"https://example.com\\a\\..\\", "https://example.com"},
  };
  for (const UrlCase& c : cases) {
    const Result<std::string> origin = normalize_server_url(c.input);
    // The error text is read only when the check fails, that is, when there is one.
    ASSERT_TRUE(origin.ok()) << c.input << ": " << origin.error_text();
    EXPECT_EQ(*origin, c.expected) << c.input;
  }
}

TEST(NormalizeServerUrl, RefusesWithTheFirstBrokenRule) {
  // An empty query or fragment marker already counts as a component. %252e decodes once to the
  // text %2e, which is an ordinary name and not a dot segment, so a path remains. The ftp address
  // has a host and so fails on the scheme, while the file address has none and is invalid
  // outright.
  const UrlCase cases[] = {
      {"example.com", "quellora:server_url_invalid"},
      {"file:///etc/passwd", "quellora:server_url_invalid"},
      {"", "quellora:server_url_invalid"},
      {"http://localhost./", "quellora:server_https_required"},
      {"http://10.0.0.1", "quellora:server_https_required"},
      {"http://192.168.1.2:8080", "quellora:server_https_required"},
      {"http://example.com", "quellora:server_https_required"},
      {"ftp://example.com", "quellora:server_https_required"},
      {"https://user@example.com", "quellora:server_credentials_forbidden"},
      {"https://:secret@example.com", "quellora:server_credentials_forbidden"},
      {"https://example.com/api", "quellora:server_components_forbidden"},
      {"https://example.com/?", "quellora:server_components_forbidden"},
      {"https://example.com/?a=1", "quellora:server_components_forbidden"},
      {"https://example.com#", "quellora:server_components_forbidden"},
      {"https://example.com/%2e%2e%2e", "quellora:server_components_forbidden"},
      {"https://example.com/%252e%252e/", "quellora:server_components_forbidden"},
      {"https://example.com\\api", "quellora:server_components_forbidden"},
  };
  for (const UrlCase& c : cases) {
    const Result<std::string> origin = normalize_server_url(c.input);
    // The origin is dereferenced only if the call wrongly succeeded, so the message never reads a
    // missing value.
    ASSERT_FALSE(origin.ok()) << c.input << " gave " << *origin;
    EXPECT_EQ(origin.error_text(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace quellora
