#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/app_context.h"
#include "platform/updater/updater_plugin.h"
#include "unit/core/scoped_env.h"

namespace quellora {
namespace {

TEST(UpdaterSettings, TheEnvironmentReplacesEndpointAndKeyInTestModeOnly) {
  UpdaterConfig config;
  config.endpoints = {"https://quellora.app/updates/latest.json"};
  config.pubkey = "built-in key";
  testing::ScopedEnv env;
  env.set("TAMBRIX_UPDATE_ORIGIN", "http://127.0.0.1:8123");
  env.set("TAMBRIX_UPDATE_PUBKEY", "test key");
  env.set("TAMBRIX_TEST_KILL_INSTALL_AT", "moved quellora");
  struct Case {
    std::optional<std::string> test_mode;
    bool overridden;
  } cases[] = {{std::nullopt, false}, {"0", false},    {"", false},
               {"1 ", false},         {"true", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test_mode.value_or("(unset)"));
    env.set("TAMBRIX_TEST_MODE", c.test_mode);
    UpdaterSettings s = updater_settings(config, "0.3.34", "/opt/q/lib/quellora", "linux-x86_64");
    EXPECT_EQ(s.manifest_url, c.overridden ? "http://127.0.0.1:8123/updates/latest.json"
                                           : "https://quellora.app/updates/latest.json");
    EXPECT_EQ(s.public_key, c.overridden ? "test key" : "built-in key");
    EXPECT_EQ(s.allow_loopback_http, c.overridden);
    EXPECT_EQ(s.kill_install_at, c.overridden ? "moved quellora" : "");
    EXPECT_EQ(s.current_version, "0.3.34");
  }
}

TEST(UpdaterSettings, TheCheckTimeLimitIsKeptBetweenOneAnd120Seconds) {
  using std::chrono::milliseconds;
  struct Case {
    const char* args;
    std::optional<long long> limit_ms;  // none: refused
  } cases[] = {
      {"{}", 15000},
      {R"({"timeout": null})", 15000},
      {R"({"timeout": 15000})", 15000},
      {R"({"timeout": 0.5})", 1000},
      {R"({"timeout": 999999})", 120000},
      // Far beyond the integer range: still the longest time, never wrapped to the shortest.
      {R"({"timeout": 1e300})", 120000},
      {R"({"timeout": 18446744073709551615})", 120000},
      {R"({"timeout": 9223372036854775807})", 120000},
      {R"({"timeout": 0})", std::nullopt},
      {R"({"timeout": -5})", std::nullopt},
      {R"({"timeout": "15000"})", std::nullopt},
      {R"({"timeout": true})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto limit = check_time_limit(nlohmann::json::parse(c.args));
    ASSERT_EQ(static_cast<bool>(limit), c.limit_ms.has_value());
    if (limit) {
      EXPECT_EQ(*limit, milliseconds(*c.limit_ms));
    }
  }
}

}  // namespace
}  // namespace quellora
