// Closing the window hides it only while the tray can bring it back, and otherwise minimises it
// into the taskbar; every close request sends `desktop-window-hidden`, and a failure is
// reported from the pool.
#include <gtest/gtest.h>

#include "core/state/relay_snapshot.h"
#include "shell/report_error.h"
#include "shell/tray/tray_window_startup.h"
#include "shell/window/main_window_events.h"
#include "shell/window/window_reachability.h"
#include "support/log_messages.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

using testing::TrayTestApp;

using testing::log_messages;

// The handler records its answer in the event it is given, so a test keeps the returned event and
// reads `close_prevented` from it after the call.
WindowEvent close_request(const char* label = kMainWindowLabel) {
  WindowEvent e;
  e.kind = WindowEvent::Kind::CloseRequested;
  e.window_label = label;
  return e;
}

// A host after a normal start: tray built, visible and decorated, window shown.
void start(TrayTestApp& app, const std::shared_ptr<AppState>& state) {
  TrayWindowStageOptions options;
  testing::TrayWindowStageOptionsForTest(options);
  start_tray_and_window(app, state, options);
  // Later checks compare event lists and reveal counts exactly, so whatever start-up recorded has
  // to be dropped first.
  app.clear_records();
}

// One row: `arrange` breaks something after a normal start, and the other fields are the state
// expected after a single close. `hidden` and `minimized` both false means the window is still on
// screen.
struct CloseCase {
  const char* name;
  std::function<void(TrayTestApp&, AppState&)> arrange;
  bool hidden;
  bool minimized;
  int reveals;
  // Also gives the expected number of relay status events, one per logged message.
  std::vector<std::string> reported;
  std::optional<ActivationPolicy> policy;
};

TEST(CloseToHide, DecisionTable) {
  const std::vector<CloseCase> cases = {
      {"tray visible",
       [](TrayTestApp&, AppState&) {},
       true,
       false,
       0,
       {},
       ActivationPolicy::Accessory},
      // A hidden window has no taskbar entry: without a tray it is minimised into the taskbar,
      // which an accessory window first has to join.
      {"tray host gone",
       [](TrayTestApp& a, AppState&) { a.tray.icon()->visible = false; },
       false,
       true,
       0,
       {},
       ActivationPolicy::Regular},
      {"flag not set",
       [](TrayTestApp&, AppState& s) { s.set_window_hide_recovery(false); },
       false,
       true,
       0,
       {},
       ActivationPolicy::Regular},
      {"after the fallback, taskbar entry instead of tray",
       [](TrayTestApp& a, AppState& s) {
         a.tray.remove_tray();
         // On the main thread the fallback ends with the recovery flag raised again, so this row
         // shows that a raised flag without a tray still leads to minimising, not hiding.
         window_hide_fallback(a, s.shared_from_this());
       },
       false,
       true,
       0,
       {},
       ActivationPolicy::Regular},
      {"no tray and the window cannot be minimised",
       [](TrayTestApp& a, AppState&) {
         a.tray.icon()->visible = false;
         // The policy changes before the minimise is tried, so the row ends with Regular although
         // the window never left the screen.
         a.window.minimize_fails = true;
       },
       false,
       false,
       0,
       {"quellora:window_failed"},
       ActivationPolicy::Regular},
      {"no tray and no taskbar entry to be had",
       [](TrayTestApp& a, AppState&) {
         a.tray.icon()->visible = false;
         // The policy stays Accessory, and the window is left on screen, because minimising it
         // without a taskbar entry would put it out of reach.
         a.policy_fails = true;
       },
       false,
       false,
       0,
       {"quellora:window_failed"},
       ActivationPolicy::Accessory},
      {"hide fails",
       [](TrayTestApp& a, AppState&) { a.window.hide_fails = true; },
       false,
       false,
       0,
       {"quellora:window_failed"},
       ActivationPolicy::Accessory},
      {"tray vanished during the hide",
       [](TrayTestApp& a, AppState&) {
         // The tray is there when the close is decided and gone once the window is hidden. One
         // reveal brings the window back, and the failure is still reported. The hook outlives
         // `arrange`, but `a` refers to the loop's `app`, which lasts until the row ends.
         a.window.after_hide = [&a] { a.tray.icon()->visible = false; };
       },
       false,
       false,
       1,
       {"quellora:window_failed"},
       ActivationPolicy::Accessory},
      {"tray vanished and the window cannot come back",
       [](TrayTestApp& a, AppState&) {
         a.window.after_hide = [&a] { a.tray.icon()->visible = false; };
         // The failed reveal still counts as one attempt. The window stays hidden, so the policy
         // ends as Regular instead of Accessory, and the two failures give a single message.
         a.fail_reveal_main_window(error_code("window_failed"));
       },
       true,
       false,
       1,
       {"quellora:window_failed"},
       ActivationPolicy::Regular},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own state and app, since the faults switched on by `arrange` are never
    // switched off.
    auto state = testing::fresh_state();
    TrayTestApp app(state);
    start(app, state);
    // Runs after `start`, so the faults affect the close and not the start-up.
    c.arrange(app, *state);
    WindowEvent event = close_request();

    on_main_window_event(app, event);

    EXPECT_TRUE(event.close_prevented);
    EXPECT_EQ(app.events_named(kDesktopWindowHiddenEvent),
              (std::vector<testing::RecordedEvent>{{kDesktopWindowHiddenEvent, "null"}}));
    EXPECT_EQ(!app.window.visible, c.hidden);
    EXPECT_EQ(app.window.minimized, c.minimized);
    EXPECT_EQ(app.reveal_count(), static_cast<std::size_t>(c.reveals));
    // Read straight after the call, so the pool work that reports the failure must already have
    // run; these tests do not queue it.
    EXPECT_EQ(log_messages(*state), c.reported);
    EXPECT_EQ(app.events_named(kRelayStatusEvent).size(), c.reported.size());
    EXPECT_EQ(app.policy, c.policy);
  }
}

TEST(CloseToHide, TrayHostLeavingAndComingBackSwitchesBetweenMinimiseAndHide) {
  auto state = testing::fresh_state();
  TrayTestApp app(state);
  start(app, state);
  auto close = [&app] {
    WindowEvent event = close_request();
    on_main_window_event(app, event);
    EXPECT_TRUE(event.close_prevented);
  };

  app.tray.icon()->visible = false;  // the tray host went away after start-up
  for (int i = 0; i < 3; ++i) {
    close();
    EXPECT_TRUE(app.window.visible);
    EXPECT_TRUE(app.window.minimized);
    // Undoes the minimise before the next round; otherwise a leftover `minimized` would satisfy
    // the check even if the next close did nothing.
    ASSERT_TRUE(app.reveal_main_window().ok());
    ASSERT_TRUE(app.window.unminimize().ok());
  }
  // Shows that hiding was not even attempted, which the visible window alone would not prove.
  EXPECT_EQ(app.window.hides, 0);
  // Every close found a way back: nothing was refused, nothing logged.
  EXPECT_TRUE(log_messages(*state).empty());

  app.tray.icon()->visible = true;  // the tray is back: closing hides again
  close();
  EXPECT_FALSE(app.window.visible);
  EXPECT_FALSE(app.window.minimized);
  EXPECT_TRUE(log_messages(*state).empty());
}

TEST(CloseToHide, BeforeTheStateExistsTheCloseIsRefusedQuietly) {
  TrayTestApp app(nullptr);
  // `start` is not run here because there is no state, so the window is made visible by hand.
  app.window.visible = true;
  WindowEvent event = close_request();
  on_main_window_event(app, event);
  EXPECT_TRUE(event.close_prevented);
  EXPECT_TRUE(app.window.visible);
  // Exactly one event also means no relay status event, so nothing was reported.
  EXPECT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, kDesktopWindowHiddenEvent);
}

TEST(CloseToHide, OtherWindowsAndOtherEventsPassUntouched) {
  auto state = testing::fresh_state();
  TrayTestApp app(state);
  start(app, state);
  // Each event misses one condition: this one has the right kind but another label, the next has
  // the main label but keeps the default kind.
  WindowEvent other_window = close_request("settings");
  WindowEvent other_event;
  other_event.window_label = kMainWindowLabel;
  for (WindowEvent* e : {&other_window, &other_event}) {
    on_main_window_event(app, *e);
    EXPECT_FALSE(e->close_prevented);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(app.window.hides, 0);
}

TEST(WindowHideRecovery, CheckFallsBackOnlyWhenTheWayBackIsGone) {
  auto state = testing::fresh_state();
  TrayTestApp app(state);
  start(app, state);
  check_window_hide_recovery(app, state);
  EXPECT_EQ(app.policy, ActivationPolicy::Accessory);
  EXPECT_TRUE(state->window_hide_recovery());

  app.tray.icon()->visible = false;
  check_window_hide_recovery(app, state);
  EXPECT_EQ(app.policy, ActivationPolicy::Regular);
  // The main-thread read-back found the regular policy in force.
  EXPECT_TRUE(state->window_hide_recovery());

  // Off the main thread the policy cannot be read back, so the flag stays cleared.
  app.main_thread = false;
  // The flag is still raised and the policy already Regular at this point, so the cleared flag
  // below comes from this call alone.
  window_hide_fallback(app, state);
  EXPECT_FALSE(state->window_hide_recovery());
}

// The merge acts as a logical or and returns the result: false with false gives false, then true
// gives true, and a later false leaves it true. Lowering the flag takes
// `set_window_hide_recovery(false)`.
TEST(WindowHideRecovery, MergeOnlyRaisesTheFlag) {
  auto state = testing::fresh_state();
  EXPECT_FALSE(merge_window_hide_recovery(*state, false));
  EXPECT_TRUE(merge_window_hide_recovery(*state, true));
  EXPECT_TRUE(merge_window_hide_recovery(*state, false));
}

}  // namespace
}  // namespace quellora
