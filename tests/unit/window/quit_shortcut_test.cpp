// Ctrl+Q in the window quits like the tray's quit item: on the pool, never in the key handler,
// stopping the Relay once however often it is pressed.
#include <gtest/gtest.h>

#include "core/state/relay_snapshot.h"
#include "shell/exit/exit_hooks.h"
#include "shell/window/main_window_events.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

TEST(QuitShortcut, QuitsFromThePoolOnceHoweverOftenPressed) {
  int stops = 0;
  ScopedExitHooks hooks(ExitHooks{[&stops](AppHandle&, AppState&) {
                                    ++stops;
                                    return Status{};
                                  },
                                  [](AppHandle&, std::string_view, std::optional<int>) {}});
  auto state = testing::fresh_state();
  testing::TrayTestApp app(state);
  app.set_blocking_mode(testing::FakeAppHandle::BlockingMode::queue);

  on_quit_shortcut(app);
  on_quit_shortcut(app);
  EXPECT_TRUE(app.exits().empty()) << "the key handler itself never stops the Relay";

  EXPECT_EQ(app.run_pending_blocking(), 2u);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(app.exits(), std::vector<int>{0});
  EXPECT_TRUE(relay_status_snapshot(*state).logs.empty());
}

}  // namespace
}  // namespace quellora
