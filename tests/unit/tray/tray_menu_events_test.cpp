// What each tray menu id does: window, events to the page, reports; clicks run on the pool,
// never in the callback itself.
#include <gtest/gtest.h>

#include "core/state/relay_snapshot.h"
#include "shell/exit/exit_hooks.h"
#include "shell/report_error.h"
#include "shell/tray/tray_menu_events.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

using testing::RecordedEvent;
using testing::TrayTestApp;

// One click: which step is made to fail, then the expected number of window reveals, page events
// and log messages.
struct ClickCase {
  const char* id;
  bool reveal_fails;
  bool emit_fails;
  int reveals;
  std::vector<RecordedEvent> page_events;  // other than relay-status
  std::vector<std::string> logs;
};

// The window is revealed before the page is told, so a failed reveal sends no page event and logs
// only window_failed. A failed event is logged under a code that depends on the id.
TEST(TrayMenuEvents, ActionsPerId) {
  // "agent_kim" and "QUIT" are near misses: an id has to match in full and in case, otherwise
  // nothing happens.
  const std::vector<ClickCase> cases = {
      {"open_settings", false, false, 1, {}, {}},
      {"open_settings", true, false, 1, {}, {"quellora:window_failed"}},
      {"check_updates", false, false, 1, {{"check-for-updates", "null"}}, {}},
      {"check_updates", true, false, 1, {}, {"quellora:window_failed"}},
      {"check_updates", false, true, 1, {}, {"quellora:update_failed"}},
      {"open_diagnostics", false, false, 1, {{"open-diagnostics", "null"}}, {}},
      {"agent_kimi", false, false, 1, {{"open-agent-management", "\"kimi\""}}, {}},
      {"agent_kimi", false, true, 1, {}, {"quellora:window_failed"}},
      {"agent_kim", false, false, 0, {}, {}},
      {"relay_status", false, false, 0, {}, {}},
      {"keep_awake", false, false, 0, {}, {}},
      {"QUIT", false, false, 0, {}, {}},
  };
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.reveal_fails ? " reveal fails" : "") +
                 (c.emit_fails ? " emit fails" : ""));
    // The logs live in the state, so a shared one would carry messages over from earlier rows.
    auto state = testing::fresh_state();
    TrayTestApp app(state);
    if (c.reveal_fails) app.fail_reveal_main_window(error_code("window_failed"));
    if (c.emit_fails) app.fail_emit_event(Error{"page gone"});
    handle_tray_menu_event(app, c.id);
    EXPECT_EQ(app.reveal_count(), static_cast<std::size_t>(c.reveals));
    // Reporting an error sends relay-status as well, so that event is filtered out before the
    // comparison.
    std::vector<RecordedEvent> page;
    for (const RecordedEvent& e : app.events())
      if (e.name != kRelayStatusEvent) page.push_back(e);
    EXPECT_EQ(page, c.page_events);
    std::vector<std::string> logs;
    for (const LogEntry& e : relay_status_snapshot(*state).logs) logs.push_back(e.message);
    EXPECT_EQ(logs, c.logs);
  }
}

TEST(TrayMenuEvents, TheCallbackHandsTheClickToThePoolAndQuitExits) {
  // The first hook succeeds at once, so quitting needs no real stop. Declared first, the hooks
  // outlive the state and the app.
  ScopedExitHooks hooks(ExitHooks{[](AppHandle&, AppState&) { return Status{}; },
                                  [](AppHandle&, std::string_view, std::optional<int>) {}});
  auto state = testing::fresh_state();
  TrayTestApp app(state);
  // Queued jobs wait for run_pending_blocking, which lets the test look at the moment between
  // click and work.
  app.set_blocking_mode(testing::FakeAppHandle::BlockingMode::queue);
  auto callback = tray_menu_event_callback(app);
  callback("quit");
  // Clicked again before the first job has run, so two jobs are waiting, yet only one exit may
  // follow.
  callback("quit");
  EXPECT_TRUE(app.exits().empty());
  EXPECT_EQ(app.run_pending_blocking(), 2u);
  // The second click met the finished stop and changed nothing.
  EXPECT_EQ(app.exits(), std::vector<int>{0});
  EXPECT_TRUE(relay_status_snapshot(*state).logs.empty());
}

}  // namespace
}  // namespace quellora
