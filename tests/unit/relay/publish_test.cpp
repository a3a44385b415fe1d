#include "relay/publish_relay_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/state/app_state.h"
#include "core/state/relay_snapshot.h"
#include "support/fake_app_handle.h"

namespace quellora::testing {
namespace {

struct PublishCase {
  const char* name;
  std::optional<Error> tray_error;
  std::optional<Error> emit_error;
  std::size_t events;
  std::vector<std::string> logs;
};

TEST(PublishRelayState, RefreshesTheTrayAndSendsTheStatusRetryingAFailedRefreshOnce) {
  const std::vector<PublishCase> cases = {
      {"all well", std::nullopt, std::nullopt, 1, {}},
      {"tray refresh fails",
       Error{"quellora:language_failed"},
       std::nullopt,
       2,
       {"quellora:language_failed"}},
      {"emission fails", std::nullopt, Error{"no window"}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
    FakeAppHandle app(state);
    {
      std::lock_guard<std::mutex> lock(state->runtime_mutex);
      state->runtime.phase = RelayPhase::connected;
      state->runtime.pid = 99;
    }
    app.fail_refresh_tray(c.tray_error);
    app.fail_emit_event(c.emit_error);
    publish_relay_state(app, *state);
    const auto sent = app.events_named("relay-status");
    ASSERT_EQ(sent.size(), c.events);
    for (const auto& e : sent) {
      const auto j = nlohmann::json::parse(e.payload_json);
      EXPECT_EQ(j["phase"], "connected");
      EXPECT_EQ(j["pid"], 99);
    }
    std::vector<std::string> logs;
    for (const auto& e : relay_status_snapshot(*state).logs) logs.push_back(e.message);
    EXPECT_EQ(logs, c.logs);
    if (!c.tray_error) {
      ASSERT_EQ(app.tray_refreshes().size(), 1u);
      EXPECT_EQ(app.tray_refreshes()[0].phase, RelayPhase::connected);
    }
  }
}

}  // namespace
}  // namespace quellora::testing
