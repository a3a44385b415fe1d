#include "platform/updater/update_fetch.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

TEST(UpdateFetch, OnlyHttpsUnlessLoopbackHttpIsAllowed) {
  struct Case {
    const char* url;
    bool normally;
    bool in_test_mode;
  } cases[] = {
      {"https://quellora.app/updates/latest.json", true, true},
      {"https://cdn.example/q.tar.gz", true, true},
      {"http://quellora.app/updates/latest.json", false, false},
      {"http://127.0.0.1:8123/updates/latest.json", false, true},
      {"http://localhost:8123/x", false, true},
      {"http://[::1]:8123/x", false, true},
      {"http://127.0.0.2:8123/x", false, false},
      {"http://127.0.0.1.example:8123/x", false, false},
      {"https://user:secret@quellora.app/x", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://quellora.app/x", false, false},
      {"/package.tar.gz", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_url_allowed(c.url, false), c.normally) << c.url;
    EXPECT_EQ(update_url_allowed(c.url, true), c.in_test_mode) << c.url;
  }
}

TEST(UpdateFetch, ARefusedUrlIsNeverFetched) {
  auto answer = fetch_update_file("http://127.0.0.1:9/updates/latest.json", FetchLimits{});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error_text().find("URL refused"), std::string::npos) << answer.error_text();
}

}  // namespace
}  // namespace quellora
