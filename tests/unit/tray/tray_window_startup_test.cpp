// The tray-and-window start-up stage: which way the host becomes reachable (tray or taskbar),
// whether the window is shown, and what is logged, for each way the tray can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/state/relay_snapshot.h"
#include "relay/publish_relay_state.h"
#include "shell/present_window.h"
#include "shell/tray/tray_window_startup.h"
#include "support/log_messages.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

using testing::TrayTestApp;

using testing::log_messages;

// Leaves the process-wide present-request flag set, as an outside request before the state
// existed does.
void leave_present_request() {
  testing::FakeAppHandle early;  // no state yet
  early.fail_reveal_main_window(error_code("window_failed"));
  present_main_window(early);
}

struct StartupCase {
  const char* name;
  std::function<void(TrayTestApp&)> arrange;
  bool background;
  bool present_request;
  // Expected:
  bool window_shown;
  ActivationPolicy final_policy;
  bool refresh_thread;
  std::vector<std::string> logs;
};

TEST(TrayWindowStartup, ReachabilityWindowAndMessagesPerCase) {
  const auto nothing = [](TrayTestApp&) {};
  const std::vector<StartupCase> cases = {
      {"tray usable", nothing, false, false, true, ActivationPolicy::Accessory, true, {}},
      {"tray usable, background",
       nothing,
       true,
       false,
       false,
       ActivationPolicy::Accessory,
       true,
       {}},
      {"tray usable, background, early request",
       nothing,
       true,
       true,
       true,
       ActivationPolicy::Accessory,
       true,
       {}},
      // The start-up message tells why the host fell back; the header decoration itself did
      // not fail, so nothing more is logged.
      {"no tray host, background",
       [](TrayTestApp& a) { a.tray.icon_visible = false; },
       true,
       false,
       true,
       ActivationPolicy::Regular,
       false,
       {"quellora:startup_failed"}},
      {"tray cannot be built",
       [](TrayTestApp& a) { a.tray.fail_build = true; },
       true,
       false,
       true,
       ActivationPolicy::Regular,
       false,
       {"quellora:startup_failed"}},
      {"a menu item cannot be made",
       [](TrayTestApp& a) { a.tray.failing_make.insert("keep_awake_always"); },
       false,
       false,
       true,
       ActivationPolicy::Regular,
       false,
       {"quellora:startup_failed"}},
      {"no tray backend",
       [](TrayTestApp& a) { a.has_tray_backend = false; },
       false,
       false,
       true,
       ActivationPolicy::Regular,
       false,
       {"quellora:startup_failed"}},
      {"visible but header not confirmed",
       [](TrayTestApp& a) { a.tray.icon_keeps_accessibility = false; },
       true,
       false,
       true,
       ActivationPolicy::Regular,
       false,
       {"quellora:language_failed"}},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = testing::fresh_state();
    TrayTestApp app(state);
    c.arrange(app);
    if (c.present_request) leave_present_request();
    std::function<void()> body;
    TrayWindowStageOptions options;
    options.background = c.background;
    testing::TrayWindowStageOptionsForTest(options, &body);

    start_tray_and_window(app, state, options);

    EXPECT_EQ(app.window.visible, c.window_shown);
    EXPECT_EQ(app.policy, c.final_policy);
    EXPECT_EQ(static_cast<bool>(body), c.refresh_thread);
    EXPECT_EQ(log_messages(*state), c.logs);
    // Reachable either way: by the tray, or by the taskbar entry the fallback read back.
    EXPECT_TRUE(state->window_hide_recovery());
    // The stage always consumes an early request.
    EXPECT_FALSE(take_present_request());
  }
}

TEST(TrayWindowStartup, FallbackWhoseRegularPolicyIsRefusedStillShowsTheWindow) {
  auto state = testing::fresh_state();
  TrayTestApp app(state);
  app.tray.icon_visible = false;
  app.policy_fails = true;
  TrayWindowStageOptions options;
  options.background = true;
  testing::TrayWindowStageOptionsForTest(options);
  start_tray_and_window(app, state, options);
  EXPECT_TRUE(app.window.visible);
  EXPECT_FALSE(state->window_hide_recovery());
  const auto logs = log_messages(*state);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "quellora:startup_failed"), 3);
}

// With no tray host every later refresh (a Relay status change, an error report, a relabel)
// finds an icon that nobody shows. That is no failure: the 80-entry log the page shows must
// not fill up with tray messages.
TEST(TrayWindowStartup, WithoutATrayHostLaterRefreshesLogNothing) {
  auto state = testing::fresh_state();
  TrayTestApp app(state);
  app.tray.icon_visible = false;
  TrayWindowStageOptions options;
  testing::TrayWindowStageOptionsForTest(options);
  start_tray_and_window(app, state, options);
  ASSERT_EQ(log_messages(*state), std::vector<std::string>{"quellora:startup_failed"});

  for (int i = 0; i < 5; ++i) {
    publish_relay_state(app, *state);
    ASSERT_TRUE(refresh_tray_locked(app, *state).ok());
    auto lock = state->lock_menu_refresh();
    ASSERT_TRUE(
        app.apply_ui_language(*state, i % 2 == 0 ? UiLanguage{4} : kUiLanguageEnglish).ok());
  }
  EXPECT_EQ(log_messages(*state), std::vector<std::string>{"quellora:startup_failed"});
  EXPECT_EQ(app.events_named(kRelayStatusEvent).size(), 5u);
}

TEST(TrayWindowStartup, MenuAsBuilt) {
  auto state = testing::fresh_state();
  TrayTestApp app(state);
  TrayWindowStageOptions options;
  testing::TrayWindowStageOptionsForTest(options);
  start_tray_and_window(app, state, options);
  auto* icon = app.tray.icon();
  ASSERT_NE(icon, nullptr);
  std::vector<std::string> ids;
  for (const TrayItemPtr& item : icon->desc().menu)
    ids.push_back(item->kind() == TrayItemKind::separator ? "-" : item->id());
  EXPECT_EQ(ids, (std::vector<std::string>{"relay_status", "-", "open_settings", "-", "keep_awake",
                                           "-", "check_updates", "quit"}));
  EXPECT_FALSE(app.tray.item("relay_status")->enabled());
  EXPECT_EQ(app.tray.item("quit")->accelerator(), "CmdOrCtrl+Q");
  EXPECT_EQ(icon->tooltip(), "Quellora \u00b7 Not connected");
  EXPECT_TRUE(icon->desc().template_image);
  EXPECT_TRUE(icon->desc().menu_on_left_click);
  std::vector<std::string> sub;
  for (const TrayItemPtr& item : app.tray.item("keep_awake")->children)
    sub.push_back(item->kind() == TrayItemKind::separator ? "-" : item->id());
  EXPECT_EQ(sub, (std::vector<std::string>{"keep_awake_off", "keep_awake_ac_power",
                                           "keep_awake_always", "-", "prevent_automatic_lock"}));
  // One mode of three: radio items; the lock prevention is a check box of its own.
  std::vector<TrayItemKind> kinds;
  for (const TrayItemPtr& item : app.tray.item("keep_awake")->children)
    kinds.push_back(item->kind());
  EXPECT_EQ(kinds, (std::vector<TrayItemKind>{TrayItemKind::radio, TrayItemKind::radio,
                                              TrayItemKind::radio, TrayItemKind::separator,
                                              TrayItemKind::check}));
  EXPECT_TRUE(app.tray.item("keep_awake_off")->checked());
  EXPECT_FALSE(app.tray.item("keep_awake_always")->checked());
  EXPECT_EQ(app.tray.item("prevent_automatic_lock")->text(),
            "Prevent automatic lock while keeping awake");
  // The handles are stored and no agent items are built.
  auto handles = tray_menu_handles(*state);
  ASSERT_TRUE(handles.ok());
  EXPECT_TRUE(handles->agents.empty());
}

TEST(TrayWindowStartup, FirstStatusLineFollowsPairingAndRecovery) {
  struct Case {
    bool paired, recovery, update;
    const char* status;
    const char* tooltip;
    const char* update_item;
  };
  const Case cases[] = {
      {false, false, false, "Status: Not connected", "Quellora \u00b7 Not connected",
       "Check for Updates\u2026"},
      {true, false, false, "Stopped", "Quellora \u00b7 Stopped", "Check for Updates\u2026"},
      {false, true, true, "Needs attention",
       "Quellora \u00b7 Needs attention \u00b7 Update available", "Install Update\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto state = testing::fresh_state();
    state->set_paired(c.paired);
    state->set_recovery_required(c.recovery);
    state->set_update_available_flag(c.update);
    TrayTestApp app(state);
    TrayWindowStageOptions options;
    testing::TrayWindowStageOptionsForTest(options);
    start_tray_and_window(app, state, options);
    EXPECT_EQ(app.tray.item("relay_status")->text(), c.status);
    EXPECT_EQ(app.tray.icon()->tooltip(), c.tooltip);
    EXPECT_EQ(app.tray.item("check_updates")->text(), c.update_item);
  }
}

// A refresh on another thread holds the menu-refresh lock while it waits for the main thread;
// the start-up stage on the main thread must get through without waiting for that lock.
TEST(TrayWindowStartup, MainThreadNeverWaitsForTheMenuRefreshLock) {
  auto state = testing::fresh_state();
  TrayTestApp app(state);
  std::mutex m;
  std::condition_variable cv;
  bool locked = false, stage_done = false, holder_saw_stage = false;
  std::thread holder([&] {
    auto lock = state->lock_menu_refresh();
    std::unique_lock<std::mutex> g(m);
    locked = true;
    cv.notify_all();
    // Stands for a refresh waiting on the main thread; gives up only to avoid a hang.
    holder_saw_stage = cv.wait_for(g, std::chrono::seconds(30), [&] { return stage_done; });
  });
  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return locked; });
  }
  TrayWindowStageOptions options;
  testing::TrayWindowStageOptionsForTest(options);
  start_tray_and_window(app, state, options);
  {
    std::lock_guard<std::mutex> g(m);
    stage_done = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_TRUE(holder_saw_stage);
  EXPECT_TRUE(state->window_hide_recovery());
}

}  // namespace
}  // namespace quellora
