#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include "relay_fixture.h"

namespace quellora::testing {
namespace {

class Stop : public RelayFixture {
 protected:
  // Starts a run whose script is `text` and waits until the fake Relay reached its end marker;
  // it then plays `then`.
  int start_with(const std::string& text, const std::string& then = "") {
    script(text + "touch ready\n" + then);
    auto started = ensure_relay_running(*app, state, false);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error_text());
    EXPECT_TRUE(wait_until([&] { return exists("ready"); }));
    return invocation(1)["pid"];
  }
};

bool alive(int pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

TEST_F(Stop, ACooperativeRelayEndsAsARequestedStopAndIsNotRestarted) {
  const int pid = start_with("out Relay connected to https://quellora.app\n");
  ASSERT_TRUE(wait_phase(RelayPhase::connected));
  auto stopped = stop_relay_process(*app, *state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->phase, RelayPhase::stopped);
  EXPECT_FALSE(stopped->pid);
  EXPECT_FALSE(stopped->started_at);
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  app->join_blocking_threads();
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(phase(), RelayPhase::stopped);
  EXPECT_EQ(count_event("terminated_requested"), 1);
  EXPECT_EQ(count_event("terminated_unexpected"), 0);
  EXPECT_EQ(count_event("automatic_restart_scheduled"), 0);
  EXPECT_EQ(invocation_count(), 1);
  const auto recs = lifecycle();
  for (const auto& r : recs) {
    if (r["event"] == "stop_requested") {
      EXPECT_EQ(r["generation"], 0);
      EXPECT_EQ(r["relay_pid"], pid);
    }
  }
  const auto logs = log_messages();
  EXPECT_EQ(std::vector<std::string>(logs.end() - 2, logs.end()),
            (std::vector<std::string>{"quellora:relay_stopping", "quellora:relay_stopped"}));
}

TEST_F(Stop, ARelayThatIgnoresTheTerminateSignalIsKilled) {
  const int pid = start_with("ignore-term\n");
  auto stopped = stop_relay_process(*app, *state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->phase, RelayPhase::stopped);
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  EXPECT_FALSE(alive(pid));
  const auto recs = lifecycle();
  bool seen = false;
  for (const auto& r : recs) {
    if (r["event"] == "terminated_requested") {
      seen = true;
      EXPECT_EQ(r["signal"], SIGKILL);
    }
  }
  EXPECT_TRUE(seen);
}

// The Relay notes the terminate signal and ends only once the second stop has answered, so the
// first stop is under way all that time however slowly the test runs; its waits only bound a
// hang.
TEST_F(Stop, TwoConcurrentStopsSignalOnce) {
  set_stop_timings_for_testing({std::chrono::minutes(2), std::chrono::minutes(1)});
  const int pid = start_with("count-term\n", "wait-file second-stop-answered\nexit 0\n");
  auto first = std::async(std::launch::async, [&] { return stop_relay_process(*app, *state); });
  ASSERT_TRUE(wait_until([&] { return exists("term-1.log"); }));
  auto second = stop_relay_process(*app, *state);
  touch("second-stop-answered");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->phase, RelayPhase::stopping);
  auto first_result = first.get();
  ASSERT_TRUE(first_result.ok());
  EXPECT_EQ(first_result->phase, RelayPhase::stopped);
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  EXPECT_EQ(read_file(control / "term-1.log"), "TERM\n");
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(count_event("stop_requested"), 2);
}

// The Relay notes the terminate signal and ends only once the quit has been asked for, so the
// command stop holds the handle until then however slowly the test runs; its waits only bound a
// hang.
TEST_F(Stop, AQuitDuringACommandStopWaitsForItInsteadOfFailing) {
  set_stop_timings_for_testing({std::chrono::minutes(2), std::chrono::minutes(1)});
  const int pid = start_with("count-term\n", "wait-file quitting\nexit 0\n");
  auto command_stop =
      std::async(std::launch::async, [&] { return stop_relay_process(*app, *state); });
  ASSERT_TRUE(wait_until([&] { return exists("term-1.log"); }));
  // The command stop holds the handle; the quit has only the pid and must not fail for that.
  std::atomic<bool> quitting{false};
  auto quit = std::async(std::launch::async, [&] {
    quitting.store(true);
    return stop_relay_for_exit(*state);
  });
  ASSERT_TRUE(wait_until([&] { return quitting.load(); }));
  touch("quitting");
  ASSERT_TRUE(quit.get().ok());
  EXPECT_EQ(phase(), RelayPhase::stopped);
  EXPECT_FALSE(snap().pid);
  ASSERT_TRUE(command_stop.get().ok());
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  EXPECT_EQ(read_file(control / "term-1.log"), "TERM\n");
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(phase(), RelayPhase::stopped);
}

TEST_F(Stop, NothingRunningAnswersStoppedAndStillRecordsTheRequest) {
  auto stopped = stop_relay_process(*app, *state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->phase, RelayPhase::stopped);
  EXPECT_EQ(events(), std::vector<std::string>{"stop_requested"});
  EXPECT_TRUE(lifecycle()[0]["relay_pid"].is_null());
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(Stop, TheStopForExitKeepsAnEarlierErrorUntilItSucceeds) {
  // Ignoring the terminate signal keeps the stop under way long enough to look at it.
  const int pid = start_with("ignore-term\nerr Quellora Relay reconnecting: HTTP 401\n");
  ASSERT_TRUE(wait_phase(RelayPhase::error));
  const std::size_t logs_before = log_messages().size();
  auto exit_stop = std::async(std::launch::async, [&] { return stop_relay_for_exit(*state); });
  ASSERT_TRUE(wait_phase(RelayPhase::stopping));
  EXPECT_EQ(snap().last_error, "quellora:relay_unauthorized");
  ASSERT_TRUE(exit_stop.get().ok());
  EXPECT_EQ(phase(), RelayPhase::stopped);
  EXPECT_FALSE(snap().last_error);
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  EXPECT_FALSE(alive(pid));
  // No log line and no stop record of its own.
  EXPECT_EQ(log_messages().size(), logs_before);
  EXPECT_EQ(count_event("stop_requested"), 0);
}

}  // namespace
}  // namespace quellora::testing

namespace quellora::testing {
namespace {

TEST_F(Stop, AFailedStopKeepsTheHandleAndALaterStopRetriesThroughIt) {
  // With no time to wait, the stop gives up before the kill has taken effect. The kill may also
  // land at once; then there is no failure to retry and the case is not shown by this run.
  const int pid = start_with("ignore-term\n");
  set_stop_timings_for_testing({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  auto failed = stop_relay_process(*app, *state);
  set_stop_timings_for_testing({std::chrono::milliseconds(1500), std::chrono::minutes(1)});
  if (failed.ok()) GTEST_SKIP() << "the process ended within the first stop";
  EXPECT_EQ(failed.error_text(), "quellora:relay_stop_failed");
  {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    // The monitor may already have seen the end; otherwise the record still owns the process.
    if (state->runtime.pid) {
      EXPECT_EQ(state->runtime.phase, RelayPhase::error);
      EXPECT_EQ(state->runtime.last_error, "quellora:relay_stop_failed");
      EXPECT_TRUE(state->runtime.child);
    }
  }
  auto retried = stop_relay_process(*app, *state);
  ASSERT_TRUE(retried.ok());
  EXPECT_EQ(retried->phase, RelayPhase::stopped);
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  EXPECT_FALSE(alive(pid));
}

}  // namespace
}  // namespace quellora::testing
