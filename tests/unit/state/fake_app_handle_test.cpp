// The shared fake handle is what every other test relies on: it must record, fail on demand and
// hold blocking work back when asked.
#include "support/fake_app_handle.h"

#include <gtest/gtest.h>

namespace quellora::testing {
namespace {

TEST(FakeAppHandle, RecordsUntilAFailureIsInjectedAndAfterItIsCleared) {
  auto state = std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
  FakeAppHandle app(state);
  ASSERT_TRUE(app.emit_event("relay-status", "{}").ok());
  app.fail_emit_event(error_code("emit_failed"));
  auto failed = app.emit_event("relay-status", "null");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_text(), "quellora:emit_failed");
  app.fail_emit_event(std::nullopt);
  ASSERT_TRUE(app.emit_event("other", "null").ok());
  // The refused event left no record, so two of the three remain.
  EXPECT_EQ(app.events(), (std::vector<RecordedEvent>{{"relay-status", "{}"}, {"other", "null"}}));

  ASSERT_TRUE(app.refresh_tray(*state, RelayPhase::connected).ok());
  // A language change is recorded as a tray refresh too, carrying the new language; it is the
  // second entry checked below.
  ASSERT_TRUE(app.apply_ui_language(*state, 4).ok());
  app.fail_refresh_tray(error_code("language_failed"));
  EXPECT_FALSE(app.refresh_tray(*state, RelayPhase::error).ok());
  auto refreshes = app.tray_refreshes();
  // The failed refresh is not counted.
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[0].phase, RelayPhase::connected);
  EXPECT_EQ(refreshes[1].language, 4u);

  app.fail_autostart_query(error_code("autostart_failed"));
  EXPECT_FALSE(app.autostart_is_enabled().ok());
}

TEST(FakeAppHandle, QueuedBlockingTasksRunOnlyWhenAsked) {
  FakeAppHandle app;
  app.set_blocking_mode(FakeAppHandle::BlockingMode::queue);
  int ran = 0;
  app.spawn_blocking([&] {
    ++ran;
    // Queued from inside a running task, to check that tasks added during the run are not left
    // behind.
    app.spawn_blocking([&] { ++ran; });
  });
  EXPECT_EQ(ran, 0);
  // One call empties the queue, including the task that the first one added, and answers how many
  // ran: 2, although only one was waiting when it began.
  EXPECT_EQ(app.run_pending_blocking(), 2u);
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace quellora::testing
