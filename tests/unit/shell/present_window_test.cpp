/*
 * Checks how present_main_window tries to reveal the window and what it leaves behind when that
 * fails. A process-wide request, read and cleared by take_present_request, links it to the
 * start-up sequence: without an AppState a failed reveal leaves the request for start-up, while
 * with one the failure is logged and published. Fake applications make the reveal fail, let the
 * state appear in the middle of it, or run the real window steps on a fake window. The last test
 * covers which second launches lead to a presentation at all.
 */
#include "shell/present_window.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/state/app_state.h"
#include "platform/reveal_window.h"
#include "support/fake_app_handle.h"
#include "support/fake_main_window.h"
#include "support/log_messages.h"

namespace quellora {
namespace {

using testing::FakeAppHandle;

// A fake whose reveal can run a step of the test first (the start-up sequence finishing
// while the reveal is under way).
class RevealHookApp : public FakeAppHandle {
 public:
  using FakeAppHandle::FakeAppHandle;
  // Runs inside the next reveal only and is empty afterwards.
  std::function<void()> during_reveal;
  Status reveal_main_window() override {
    // The exchange empties the hook before it runs. A second reveal in the same presentation, as
    // after a retry, must not repeat the step.
    if (during_reveal) std::exchange(during_reveal, nullptr)();
    return FakeAppHandle::reveal_main_window();
  }
};

using testing::log_messages;

// The request outlives a single test, so it is cleared on both sides: a leftover would make the
// next test see a request it never raised.
class PresentWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)take_present_request(); }
  void TearDown() override { (void)take_present_request(); }
  // Not yet attached to an application: a test passes it to the constructor, sets it during the
  // reveal, or leaves it out to act as if start-up were not done.
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(RelayConfig{}, 0);
};

TEST_F(PresentWindowTest, WithTheStateASuccessfulRevealIsAllThatHappens) {
  RevealHookApp app(state_);
  present_main_window(app);
  EXPECT_EQ(app.reveal_count(), 1u);
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(log_messages(*state_).empty());
  EXPECT_FALSE(take_present_request());
}

TEST_F(PresentWindowTest, WithTheStateAFailedRevealIsReportedAndReachabilityChecked) {
  RevealHookApp app(state_);
  // Set beforehand so that the check below can see it cleared by the reachability check.
  state_->set_window_hide_recovery(true);
  app.fail_reveal_main_window(Error{"quellora:window_failed"});
  present_main_window(app);

  EXPECT_EQ(log_messages(*state_), std::vector<std::string>{"quellora:window_failed"});
  EXPECT_EQ(app.events_named("relay-status").size(), 1u);
  // No tray shows the icon here, so the check on the main thread falls back.
  EXPECT_GE(app.main_thread_task_count(), 1u);
  EXPECT_FALSE(state_->window_hide_recovery());
  EXPECT_FALSE(take_present_request());
}

TEST_F(PresentWindowTest, BeforeTheStateASuccessfulRevealTakesItsRequestBack) {
  RevealHookApp app;
  present_main_window(app);
  EXPECT_EQ(app.reveal_count(), 1u);
  // A request left behind after a successful reveal would make a later background start show its
  // window.
  EXPECT_FALSE(take_present_request());
}

TEST_F(PresentWindowTest, BeforeTheStateAFailedRevealLeavesTheRequestForStartUp) {
  RevealHookApp app;
  app.fail_reveal_main_window(Error{"quellora:window_failed"});
  present_main_window(app);
  // One try only: without a state there is no reason to repeat it.
  EXPECT_EQ(app.reveal_count(), 1u);
  EXPECT_TRUE(take_present_request());  // start-up will show the window
  EXPECT_TRUE(app.events().empty());    // nothing to report to yet
}

// The first reveal fails while the hook brings in the state. The job then finds both the state and
// its own request, reveals again, fails again and reports that once.
TEST_F(PresentWindowTest, StateArrivingDuringAFailedRevealIsHandledByTheJobItself) {
  RevealHookApp app;
  app.fail_reveal_main_window(Error{"quellora:window_failed"});
  app.during_reveal = [&] { app.set_app_state(state_); };
  present_main_window(app);
  // The request was still ours: tried again with the state present and reported.
  EXPECT_EQ(app.reveal_count(), 2u);
  // One entry for two failed tries: the first had no state to report to when it began and is not
  // logged later.
  EXPECT_EQ(log_messages(*state_), std::vector<std::string>{"quellora:window_failed"});
  EXPECT_FALSE(take_present_request());
}

// Whoever takes the request owns the work. Start-up takes it during the reveal, so the job finds
// none, does not retry and logs nothing, which prevents the window from being handled twice.
TEST_F(PresentWindowTest, StateArrivingAfterStartUpTookTheRequestLeavesItToStartUp) {
  RevealHookApp app;
  app.fail_reveal_main_window(Error{"quellora:window_failed"});
  bool startup_saw_request = false;
  app.during_reveal = [&] {
    app.set_app_state(state_);
    startup_saw_request = take_present_request();  // the start-up sequence's side
  };
  present_main_window(app);
  EXPECT_TRUE(startup_saw_request);
  EXPECT_EQ(app.reveal_count(), 1u);
  EXPECT_TRUE(log_messages(*state_).empty());
}

// A fake desktop whose reveal goes through the real steps on a fake window "main" (or finds
// no window at all), as the GTK application does.
class WindowApp : public FakeAppHandle {
 public:
  using FakeAppHandle::FakeAppHandle;
  testing::FakeMainWindow window;
  bool has_window = true;
  // A null window goes on to reveal_window, which has to answer with a failure; the "no window
  // main" case relies on that.
  MainWindow* main_window() override { return has_window ? &window : nullptr; }
  Status reveal_main_window() override { return reveal_window(main_window()); }
};

TEST_F(PresentWindowTest, AWindowThatCannotBeShownIsReportedWithTheOneCode) {
  // The three fail flags follow the order of the reveal steps. Only reported is an expectation;
  // the rest set up the fake.
  struct Case {
    const char* name;
    bool has_window;
    bool fail_unminimize, fail_show, fail_focus;
    bool reported;
  };
  const Case cases[] = {
      {"all steps work", true, false, false, false, false},
      {"unminimize fails: still shown", true, true, false, false, false},
      {"show fails", true, false, true, false, true},
      {"focus fails", true, false, false, true, true},
      {"no window main", false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state for each case, so the log and event counts start from zero.
    auto state = std::make_shared<AppState>(RelayConfig{}, 0);
    WindowApp app(state);
    app.has_window = c.has_window;
    // The desktop's own words must never reach the log: they are not a code.
    const Error framework{"Gdk-CRITICAL: window is gone"};
    if (c.fail_unminimize) app.window.fail_unminimize = framework;
    if (c.fail_show) app.window.fail_show = framework;
    if (c.fail_focus) app.window.fail_focus = framework;
    present_main_window(app);
    const auto logged = log_messages(*state);
    if (c.reported) {
      // The framework's text went in and the fixed code came out, the same one for a failed show,
      // a failed focus and a missing window.
      EXPECT_EQ(logged, std::vector<std::string>{"quellora:window_failed"});
      EXPECT_EQ(app.events_named("relay-status").size(), 1u);
    } else {
      EXPECT_TRUE(logged.empty());
      EXPECT_TRUE(app.events().empty());
      // Also holds when unminimize fails: that step's error is passed over and show still runs.
      EXPECT_TRUE(app.window.is_visible());
    }
    EXPECT_FALSE(take_present_request());
  }
}

TEST_F(PresentWindowTest, BeforeTheStateAWindowThatCannotBeShownLeavesTheRequestForStartUp) {
  WindowApp app;
  app.window.fail_show = Error{"not yet"};
  present_main_window(app);
  // The steps stop at the first failure that counts, so no focus is tried on a window that did not
  // show.
  EXPECT_EQ(app.window.calls(), (std::vector<std::string>{"unminimize", "show"}));
  EXPECT_TRUE(take_present_request());
  EXPECT_TRUE(app.events().empty());
}

struct LaunchCase {
  std::vector<std::string> argv;
  bool presents;
};

// The flag must match a whole argument exactly, including case, and may stand at any position,
// even first. Near misses such as "--background=1" count as ordinary launches, and so does an
// empty argument list.
TEST_F(PresentWindowTest, ASecondLaunchPresentsTheWindowUnlessItCarriesBackground) {
  const std::vector<LaunchCase> cases = {
      {{"/usr/bin/quellora"}, true},
      {{"/usr/bin/quellora", "--background"}, false},
      {{"/usr/bin/quellora", "quellora://desktop-login", "--background"}, false},
      {{"--background"}, false},
      {{"/usr/bin/quellora", "--Background"}, true},
      {{"/usr/bin/quellora", "-background"}, true},
      {{"/usr/bin/quellora", "---background"}, true},
      {{"/usr/bin/quellora", "--background=1"}, true},
      {{"/usr/bin/quellora", " --background"}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    RevealHookApp app(state_);
    // Queue mode holds the blocking work until run_pending_blocking. That makes the moment between
    // the call and the work visible: zero reveals first, then one or none.
    app.set_blocking_mode(FakeAppHandle::BlockingMode::queue);
    on_second_instance(app, c.argv, "/somewhere");
    // The work goes to the blocking pool, never onto the caller's thread.
    EXPECT_EQ(app.reveal_count(), 0u);
    app.run_pending_blocking();
    EXPECT_EQ(app.reveal_count(), c.presents ? 1u : 0u);
  }
}

}  // namespace
}  // namespace quellora
