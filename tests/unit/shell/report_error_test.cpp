/*
 * Checks the two ways a problem reaches the user: report_error writes a log entry, refreshes the
 * tray and sends one status event, while emit_or_report sends an event and logs a message only
 * when that fails. The fake application records tray refreshes and events, and can be told to
 * refuse them. The state and the fake are shared through the fixture, and each test gets new ones.
 */
#include "shell/report_error.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/state/app_state.h"
#include "support/fake_app_handle.h"
#include "support/log_messages.h"

namespace quellora {
namespace {

using nlohmann::json;
using testing::FakeAppHandle;
using testing::TrayRefreshKind;

class ReportErrorTest : public ::testing::Test {
 protected:
  // Hides the free function of the same name inside the tests, so the call within has to be
  // qualified.
  std::vector<std::string> log_messages() { return testing::log_messages(*state_); }

  // Must be declared before app_, whose initializer uses it.
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(RelayConfig{}, 0);
  FakeAppHandle app_{state_};
};

TEST_F(ReportErrorTest, AReportLogsRefreshesTheTrayOnceAndSendsOneStatusCarryingTheEntry) {
  {
    // The inner block releases the mutex before report_error runs, so the call does not meet a
    // lock held by its own thread.
    std::lock_guard<std::mutex> lock(state_->runtime_mutex);
    state_->runtime.phase = RelayPhase::connected;
  }
  report_error(app_, *state_, "quellora:window_failed");

  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:window_failed"});
  const auto refreshes = app_.tray_refreshes();
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].kind, TrayRefreshKind::phase);
  // The refresh carries the phase set above, so it was read from the state.
  EXPECT_EQ(refreshes[0].phase, RelayPhase::connected);
  const auto events = app_.events_named("relay-status");
  ASSERT_EQ(events.size(), 1u);
  // The total is one as well, so no event of another name was sent.
  EXPECT_EQ(app_.events().size(), 1u);
  const json status = json::parse(events[0].payload_json);
  // The entry is already in the payload, which means it is logged before the status is built.
  ASSERT_EQ(status["logs"].size(), 1u);
  EXPECT_EQ(status["logs"][0]["message"], "quellora:window_failed");
  EXPECT_EQ(status["logs"][0]["level"], "error");
}

// The raw text holds a path of the user. The log keeps only a fixed code in its place, but the
// status still goes out so the page learns that something failed.
TEST_F(ReportErrorTest, TextsThatAreNotCodesAreHiddenButStillPublished) {
  report_error_str(app_, *state_, "open /home/user/secret failed");
  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:diagnostic_hidden"});
  EXPECT_EQ(app_.events_named("relay-status").size(), 1u);
}

TEST_F(ReportErrorTest, AFailedTrayRefreshIsTriedOnceMoreWithoutASecondEvent) {
  app_.fail_refresh_tray(Error{"quellora:language_failed"});
  report_error(app_, *state_, "quellora:update_failed");
  const auto refreshes = app_.tray_refreshes();
  ASSERT_EQ(refreshes.size(), 1u);  // the failed first one is not recorded by the fake
  // This kind marks the second try, which works from the state; the first try would have been of
  // kind phase.
  EXPECT_EQ(refreshes[0].kind, TrayRefreshKind::from_state);
  EXPECT_EQ(app_.events_named("relay-status").size(), 1u);
  // The tray failure itself is not logged.
  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:update_failed"});
}

TEST_F(ReportErrorTest, ADeliveredEventLeavesTheLogAlone) {
  emit_or_report(app_, *state_, kCheckForUpdatesEvent, "quellora:update_failed");
  EXPECT_TRUE(log_messages().empty());
  ASSERT_EQ(app_.events().size(), 1u);
  EXPECT_EQ(app_.events()[0].name, "check-for-updates");
  EXPECT_EQ(app_.events()[0].payload_json, "null");
  EXPECT_TRUE(app_.tray_refreshes().empty());
}

// The given message is logged, not the delivery error "no page". The tray stays as it is, unlike
// after report_error.
TEST_F(ReportErrorTest, AnUndeliveredEventLogsTheMessageWithoutRefreshingTheTray) {
  app_.fail_emit_event(Error{"no page"});
  emit_or_report(app_, *state_, kOpenDiagnosticsEvent, "quellora:window_failed");
  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:window_failed"});
  EXPECT_TRUE(app_.tray_refreshes().empty());
}

TEST_F(ReportErrorTest, EmitEventSendsNullAndPassesTheFailureOn) {
  EXPECT_TRUE(emit_event(app_, kKeepAwakeChangedEvent).ok());
  EXPECT_EQ(app_.events().at(0).payload_json, "null");
  app_.fail_emit_event(Error{"refused"});
  Status failed = emit_event(app_, kDesktopWindowHiddenEvent);
  ASSERT_FALSE(failed.ok());
  // The error text arrives unchanged: emit_event neither maps it to a code nor logs it, and leaves
  // that to its caller.
  EXPECT_EQ(failed.error_text(), "refused");
}

}  // namespace
}  // namespace quellora
