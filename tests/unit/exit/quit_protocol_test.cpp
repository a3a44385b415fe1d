// The stop-for-exit protocol shared by the tray's quit, the restart and exit commands and
// the exit request, against a scripted Relay stop: one stop however many requests arrive, a
// failed stop keeps the host running and can be retried.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/state/relay_snapshot.h"
#include "shell/exit/exit_hooks.h"
#include "shell/exit/quit.h"
#include "shell/exit/run_events.h"
#include "support/log_messages.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

using testing::TrayTestApp;

// A Relay stop that can be held open and made to fail, and a lifecycle log in memory.
class ScriptedStop {
 public:
  // Installs two hooks that work on this object through its pointer: the stop, which can be held
  // and made to fail, and the lifecycle log. Both may be called from another thread than the
  // test's, so everything they touch is under the one mutex.
  ScriptedStop()
      : hooks_(ExitHooks{[this](AppHandle&, AppState&) {
                           std::unique_lock<std::mutex> g(mutex_);
                           // Counted and announced before the wait, so wait_for_stops can return
                           // while the stop is still held open.
                           ++stops_;
                           cv_.notify_all();
                           // Waiting gives up the mutex, which lets the test call release, fail or
                           // stops in the meantime. The outcome is read only afterwards, so fail
                           // can still change it during a hold.
                           cv_.wait(g, [this] { return !hold_; });
                           return fail_ ? error_code("relay_stop_failed") : Status{};
                         },
                         [this](AppHandle&, std::string_view event, std::optional<int> code) {
                           std::lock_guard<std::mutex> g(mutex_);
                           records_.emplace_back(std::string(event), code);
                         }}) {}

  void hold() {
    std::lock_guard<std::mutex> g(mutex_);
    hold_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> g(mutex_);
    hold_ = false;
    cv_.notify_all();
  }
  void fail(bool f) {
    std::lock_guard<std::mutex> g(mutex_);
    fail_ = f;
  }
  // Waits until at least n stops have begun, not ended. The time limit turns a stop that never
  // comes into a failure instead of a hang. The assertion leaves only this method; the calling
  // test goes on.
  void wait_for_stops(int n) {
    std::unique_lock<std::mutex> g(mutex_);
    ASSERT_TRUE(cv_.wait_for(g, std::chrono::seconds(30), [&] { return stops_ >= n; }));
  }
  int stops() {
    std::lock_guard<std::mutex> g(mutex_);
    return stops_;
  }
  std::vector<std::pair<std::string, std::optional<int>>> records() {
    std::lock_guard<std::mutex> g(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool hold_ = false;
  bool fail_ = false;
  int stops_ = 0;
  std::vector<std::pair<std::string, std::optional<int>>> records_;
  // Declared last, so it is built after the mutex, the flags and the records the hooks use, and
  // destroyed before them.
  ScopedExitHooks hooks_;
};

class QuitProtocol : public ::testing::Test {
 protected:
  std::vector<std::string> log_messages() { return testing::log_messages(*state_); }

  // Comes before the state and the app, so the hooks are in place when those are built and are
  // still there while they are destroyed.
  ScriptedStop stop_;
  std::shared_ptr<AppState> state_ = testing::fresh_state();
  TrayTestApp app_{state_};
};

TEST_F(QuitProtocol, DoubleQuitStopsOnceAndExitsZero) {
  stop_.hold();
  // Runs on its own thread because the call blocks inside the held stop, leaving this thread free
  // to make the competing request.
  auto first = std::async(std::launch::async, [&] { return quit_app(*state_, app_); });
  stop_.wait_for_stops(1);
  // Refused at once, without waiting for the first quit, and with the same code that a failed stop
  // gives.
  EXPECT_EQ(quit_app(*state_, app_).error_text(), "quellora:relay_stop_failed");
  stop_.release();
  EXPECT_TRUE(first.get().ok());
  // After the successful stop every further request is refused as well.
  EXPECT_EQ(quit_app(*state_, app_).error_text(), "quellora:relay_stop_failed");
  EXPECT_EQ(stop_.stops(), 1);
  EXPECT_EQ(app_.exits(), std::vector<int>{0});
  EXPECT_TRUE(log_messages().empty());  // refusals report nothing
}

TEST_F(QuitProtocol, FailedStopKeepsRunningReportsAndALaterQuitRetries) {
  stop_.fail(true);
  EXPECT_EQ(quit_app(*state_, app_).error_text(), "quellora:relay_stop_failed");
  EXPECT_TRUE(app_.exits().empty());
  // Both flags must be clear again after a failure, or the retry below would be refused as a quit
  // already under way.
  EXPECT_FALSE(state_->stop_in_flight.load());
  EXPECT_FALSE(state_->relay_stopped.load());
  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:relay_stop_failed"});
  EXPECT_EQ(app_.events_named(kRelayStatusEvent).size(), 1u);

  stop_.fail(false);
  EXPECT_TRUE(quit_app(*state_, app_).ok());
  // The failed stop and the retry: a later quit runs the stop anew instead of reusing the earlier
  // result.
  EXPECT_EQ(stop_.stops(), 2);
  EXPECT_EQ(app_.exits(), std::vector<int>{0});
}

TEST_F(QuitProtocol, RestartDuringAQuitIsRefusedAndTheQuitCompletes) {
  stop_.hold();
  auto quitting = std::async(std::launch::async, [&] { return quit_app(*state_, app_); });
  stop_.wait_for_stops(1);
  EXPECT_EQ(restart_command(app_, *state_).error_text(), "quellora:relay_stop_failed");
  EXPECT_EQ(exit_command(app_, *state_, 3).error_text(), "quellora:relay_stop_failed");
  stop_.release();
  EXPECT_TRUE(quitting.get().ok());
  // The refused restart is dropped, not kept for later, and the refused exit's code 3 does not
  // replace the quit's 0.
  EXPECT_EQ(app_.restart_requests, 0);
  EXPECT_EQ(app_.exits(), std::vector<int>{0});
}

TEST_F(QuitProtocol, RestartAndExitCarryOutTheirFinalActions) {
  EXPECT_TRUE(restart_command(app_, *state_).ok());
  EXPECT_EQ(app_.restart_requests, 1);
  // A stop that went through makes its state refuse further requests, so the exit command needs a
  // state of its own.
  auto other_state = testing::fresh_state();
  TrayTestApp other(other_state);
  EXPECT_TRUE(exit_command(other, *other_state, 3).ok());
  EXPECT_EQ(other.exits(), std::vector<int>{3});
}

TEST(ExitCode, OnlyIntegersFrom0To255) {
  // An empty optional marks a refusal. 3.0 is refused despite its whole value, because it is a
  // JSON float. 4294967299 is 2^32 + 3 and would turn into 3 if it were cut to 32 bits before the
  // range check.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {R"({"code":0})", 0},     {R"({"code":3})", 3},           {R"({"code":255})", 255},
      {R"({"code":256})", {}},  {R"({"code":-1})", {}},         {R"({"code":"3"})", {}},
      {R"({"code":3.0})", {}},  {R"({"code":4294967299})", {}}, {R"({})", {}},
      {R"({"code":null})", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto code = read_exit_code(nlohmann::json::parse(text));
    // Stops before the value or the error is read from a result that holds the other one.
    ASSERT_EQ(code.ok(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*code, *expected);
    } else {
      // An argument error names the argument and carries no code for the page to map.
      EXPECT_NE(code.error_text().find("code"), std::string::npos);
      EXPECT_EQ(code.error_text().find("quellora:"), std::string::npos);
    }
  }
}

TEST_F(QuitProtocol, PluginAnswersOnlyRestartAndExitAndRefusesABadCodeBeforeStopping) {
  std::vector<Result<std::string>> answers;
  auto respond = [&](Result<std::string> r) { answers.push_back(std::move(r)); };
  // The return value tells whether the command is known, not whether it worked. An unknown one
  // returns false and is given no answer; the bad exit code below returns true and is answered
  // with an error.
  EXPECT_FALSE(process_plugin_handler(app_, "kill", nlohmann::json::object(), respond));
  EXPECT_TRUE(process_plugin_handler(app_, "exit", {{"code", 256}}, respond));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok());
  EXPECT_EQ(stop_.stops(), 0);

  EXPECT_TRUE(process_plugin_handler(app_, "exit", {{"code", 7}}, respond));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].value(), "null");
  EXPECT_EQ(app_.exits(), std::vector<int>{7});

  // An app without a state: restart is still recognised, but it is answered with an error and
  // nothing restarts.
  TrayTestApp unmanaged(nullptr);
  EXPECT_TRUE(process_plugin_handler(unmanaged, "restart", nlohmann::json::object(), respond));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_FALSE(answers[2].ok());
  EXPECT_EQ(unmanaged.restart_requests, 0);
}

RunEvent exit_request(std::optional<int> code) {
  RunEvent e;
  e.kind = RunEvent::Kind::ExitRequested;
  e.exit_code = code;
  return e;
}

TEST_F(QuitProtocol, CodelessExitRequestStopsOnThePoolThenExitsThroughItsOwnRequest) {
  // Pool tasks stay queued until run_pending_blocking, so the test can look at the moment between
  // holding the request and stopping the Relay.
  app_.set_blocking_mode(testing::FakeAppHandle::BlockingMode::queue);
  RunEvent first = exit_request(std::nullopt);
  on_run_event(app_, first);
  EXPECT_TRUE(first.exit_prevented);
  EXPECT_EQ(stop_.stops(), 0);  // never on the main thread

  RunEvent second = exit_request(std::nullopt);  // while the first stop is pending
  on_run_event(app_, second);
  EXPECT_TRUE(second.exit_prevented);

  // One task for two requests: the second was held back like the first but queued no stop of its
  // own.
  EXPECT_EQ(app_.run_pending_blocking(), 1u);
  EXPECT_EQ(stop_.stops(), 1);
  ASSERT_EQ(app_.exits(), std::vector<int>{0});

  RunEvent own = exit_request(0);  // what the exit above produces
  // Let through because the Relay is already stopped; holding it as well would keep the host from
  // ever leaving.
  on_run_event(app_, own);
  EXPECT_FALSE(own.exit_prevented);
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  on_run_event(app_, exit);

  using Record = std::pair<std::string, std::optional<int>>;
  // Each request is recorded with the code it carried, including those that were held back, and
  // the exit itself comes last.
  EXPECT_EQ(stop_.records(), (std::vector<Record>{{"desktop_exit_requested", std::nullopt},
                                                  {"desktop_exit_requested", std::nullopt},
                                                  {"desktop_exit_requested", 0},
                                                  {"desktop_exited", std::nullopt}}));
  EXPECT_EQ(stop_.stops(), 2);  // the exit event stops once more, its result ignored
}

TEST_F(QuitProtocol, ExitRequestWithACodeIsHeldWhileAStopRunsAndNeverStopsOnTheMainThread) {
  stop_.hold();
  auto quitting = std::async(std::launch::async, [&] { return quit_app(*state_, app_); });
  stop_.wait_for_stops(1);
  // Set once the quit is inside its stop, so a stop handed to the pool by the request would show
  // up in the pending count.
  app_.set_blocking_mode(testing::FakeAppHandle::BlockingMode::queue);
  RunEvent with_code = exit_request(5);
  on_run_event(app_, with_code);
  EXPECT_TRUE(with_code.exit_prevented);
  EXPECT_EQ(app_.pending_blocking_count(), 0u);  // no second stop is started
  stop_.release();
  EXPECT_TRUE(quitting.get().ok());
  EXPECT_EQ(stop_.stops(), 1);
  // The held request's code 5 is lost; the quit already under way decides the exit code.
  EXPECT_EQ(app_.exits(), std::vector<int>{0});
}

TEST_F(QuitProtocol, ExitRequestWithACodeWhoseStopFailsKeepsTheHostRunning) {
  stop_.fail(true);
  app_.set_blocking_mode(testing::FakeAppHandle::BlockingMode::queue);
  RunEvent with_code = exit_request(2);
  on_run_event(app_, with_code);
  // Held although it carries a code, because the Relay has not been stopped yet. The stop runs
  // from the queue, and its failure leaves the host running.
  EXPECT_TRUE(with_code.exit_prevented);
  app_.run_pending_blocking();
  EXPECT_TRUE(app_.exits().empty());
  EXPECT_EQ(log_messages(), std::vector<std::string>{"quellora:relay_stop_failed"});
  EXPECT_FALSE(state_->stop_in_flight.load());

  // With the Relay stoppable the same request ends the host with its own code.
  stop_.fail(false);
  RunEvent again = exit_request(2);
  on_run_event(app_, again);
  app_.run_pending_blocking();
  // The code travels with the queued stop: 2, not the 0 that a codeless request ends with.
  EXPECT_EQ(app_.exits(), std::vector<int>{2});
}

TEST_F(QuitProtocol, ExitRequestBeforeTheStateExistsGoesAhead) {
  TrayTestApp early(nullptr);
  RunEvent request = exit_request(std::nullopt);
  on_run_event(early, request);
  // Without a state there is no Relay stop to wait for, so the request is not held. It is still
  // recorded in the lifecycle log.
  EXPECT_FALSE(request.exit_prevented);
  EXPECT_EQ(stop_.stops(), 0);
  EXPECT_EQ(stop_.records().size(), 1u);
}

}  // namespace
}  // namespace quellora
