/*
 * Lets scripted Relay runs end by themselves and checks what the host does next: schedule another
 * run, give up, or drop a restart that is already pending. Each test writes the scripts, starts
 * the Relay through ensure_relay_running and then follows the lifecycle records, the status
 * snapshot and the number of runs claimed in the control folder. Records and claims pile up within
 * a test, so counts are compared with earlier values or with the total of runs. Where a request
 * has to fall within the delay, the fake handle queues the restart's timer until the test runs it.
 */
#include <optional>

#include "relay_fixture.h"

namespace quellora::testing {
namespace {

class Restart : public RelayFixture {};

TEST_F(Restart, ThreeRestartsThenTheFourthExitStops) {
  // Without a run number the script serves every run, so each restart connects and exits with code
  // 3 again.
  script("out Relay connected to x\nexit 3\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_until([&] { return count_event("automatic_restart_stopped") == 1; }));
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  // The record may come before the threads are done. Once they are joined, restart_history can be
  // read below without the lock.
  app->join_blocking_threads();
  EXPECT_EQ(invocation_count(), 4);
  EXPECT_EQ(phase(), RelayPhase::error);
  EXPECT_EQ(snap().last_error, "quellora:relay_exited");
  EXPECT_EQ(count_event("terminated_unexpected"), 4);
  std::vector<int> scheduled;
  for (const auto& r : lifecycle()) {
    if (r["event"] == "automatic_restart_scheduled") scheduled.push_back(r["generation"]);
    if (r["event"] == "terminated_unexpected") {
      EXPECT_EQ(r["exit_code"], 3);
    }
    if (r["event"] == "automatic_restart_stopped") {
      EXPECT_EQ(r["generation"], 4);
    }
  }
  // A scheduled record carries the generation of the run to come: the exits of runs 1, 2 and 3
  // announce 2, 3 and 4. The stopped record carries the generation that just ended, 4.
  EXPECT_EQ(scheduled, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(state->runtime.restart_history.size(), 3u);

  // A start on request opens a new run with the full allowance again.
  script("out Relay connected to x\n");
  auto again = ensure_relay_running(*app, state, false);
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_TRUE(wait_phase(RelayPhase::connected));
  // The new run is still being monitored, so this time the runtime is read under its lock.
  std::lock_guard<std::mutex> lock(state->runtime_mutex);
  EXPECT_TRUE(state->runtime.restart_history.empty());
  // The history is emptied but the generation counts on: four runs before, this one is the fifth.
  EXPECT_EQ(state->runtime.generation, 5u);
}

TEST_F(Restart, ErrorClassesAndTheSettingsGuardForbidTheRestartOfARealExit) {
  struct Case {
    const char* name;
    const char* script;
    // Keeps a settings save open from before the start until the outcome is logged.
    bool hold_settings_guard;
    bool restarted;
  };
  const std::vector<Case> cases = {
      {"disk full", "err write ENOSPC: no space left\nexit 1\n", false, false},
      {"permission denied", "err open EACCES /x\nexit 1\n", false, false},
      {"local state failed", "err Quellora Relay startup failed: local_state\nexit 1\n", false,
       false},
      {"unauthorized cause", "err Quellora Relay startup cause: unauthorized\nexit 1\n", false,
       false},
      {"settings guard held", "exit 1\n", true, false},
      // A fatal disk-full marker names the failure but still allows the restart.
      {"fatal disk full", "err quellora:fatal:disk_full\nexit 1\n", false, true},
  };
  // Counts the launches over all cases, because the claims stay in the control folder. The first
  // five cases use runs 1 to 5; the last uses run 6 and its restart run 7.
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int stopped_before = count_event("automatic_restart_stopped");
    const int scheduled_before = count_event("automatic_restart_scheduled");
    script(c.script, ++run);
    if (c.restarted) script("out Relay connected to x\n", run + 1);
    {
      // The token lives to the end of this block, past the wait for the outcome, and is gone
      // before the next case starts.
      std::optional<Result<SettingsSaveToken>> guard;
      if (c.hold_settings_guard) guard.emplace(state->begin_settings_save());
      auto started = ensure_relay_running(*app, state, c.hold_settings_guard);
      ASSERT_TRUE(started.ok()) << started.error_text();
      if (c.restarted) {
        ASSERT_TRUE(wait_until(
            [&] { return count_event("automatic_restart_scheduled") > scheduled_before; }));
        ASSERT_TRUE(wait_phase(RelayPhase::connected));
        // The restart was a launch too, so it is added before the claims are compared.
        ++run;
        // This run does not exit by itself; unless it is stopped, its monitor would not become
        // idle below.
        ASSERT_TRUE(stop_relay_process(*app, *state).ok());
      } else {
        ASSERT_TRUE(
            wait_until([&] { return count_event("automatic_restart_stopped") > stopped_before; }));
      }
    }
    ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
    app->join_blocking_threads();
    EXPECT_EQ(invocation_count(), run);
    if (!c.restarted) {
      EXPECT_EQ(phase(), RelayPhase::error);
      EXPECT_EQ(snap().last_error, "quellora:relay_exited");
      EXPECT_FALSE(snap().pid);
      EXPECT_EQ(count_event("automatic_restart_scheduled"), scheduled_before);
    }
  }
}

// The restart's timer is held back until the test lets it go, so the stop or start request falls
// within its delay however slowly the test runs.
TEST_F(Restart, AStopDuringTheDelayCancelsTheRestart) {
  app->set_blocking_mode(FakeAppHandle::BlockingMode::queue);
  script("exit 1\n", 1);
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  // The one queued job is the restart's timer, so from here the delay lasts until the test ends
  // it.
  ASSERT_TRUE(wait_until([&] { return app->pending_blocking_count() == 1; }));
  EXPECT_EQ(count_event("automatic_restart_scheduled"), 1);
  // During the delay the status says starting and keeps a start time, but there is no process and
  // so no pid.
  const auto pending = snap();
  EXPECT_EQ(pending.phase, RelayPhase::starting);
  EXPECT_FALSE(pending.pid);
  EXPECT_EQ(pending.last_error, "quellora:relay_reconnecting");
  EXPECT_TRUE(pending.started_at);
  const std::size_t logs_before = log_messages().size();

  auto stopped = stop_relay_process(*app, *state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->phase, RelayPhase::stopped);
  EXPECT_EQ(log_messages().size(), logs_before);  // no stopping/stopped lines
  // The job still runs after the stop, but must find the restart cancelled: one claim and one
  // start request remain.
  ASSERT_EQ(app->run_pending_blocking(), 1u);     // the delay runs out after the stop
  EXPECT_EQ(invocation_count(), 1);
  EXPECT_EQ(count_event("start_requested"), 1);
  EXPECT_EQ(phase(), RelayPhase::stopped);
}

TEST_F(Restart, AStartRequestDuringTheDelayLeavesTheRestartToRun) {
  app->set_blocking_mode(FakeAppHandle::BlockingMode::queue);
  script("exit 1\n", 1);
  script("out Relay connected to x\n", 2);
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_until([&] { return app->pending_blocking_count() == 1; }));
  auto during = ensure_relay_running(*app, state, false);
  ASSERT_TRUE(during.ok());
  EXPECT_EQ(during->phase, RelayPhase::starting);
  EXPECT_FALSE(during->pid);
  EXPECT_EQ(app->pending_blocking_count(), 1u);  // no start of its own
  // The job already queued stays queued; blocking work requested from now on gets its thread at
  // once instead of waiting for another call.
  app->set_blocking_mode(FakeAppHandle::BlockingMode::thread);
  ASSERT_EQ(app->run_pending_blocking(), 1u);  // the delay runs out, then the restart
  EXPECT_TRUE(wait_phase(RelayPhase::connected));
  EXPECT_EQ(invocation_count(), 2);
  // The request made during the delay took no generation of its own; the restart is the second.
  EXPECT_EQ(state->runtime.generation, 2u);
}

TEST_F(Restart, ARestartWhosePreflightFailsIsNotRetried) {
  set_restart_delay_unit_for_testing(std::chrono::milliseconds(100));
  script("wait-file token-removed\nexit 1\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  // The first run was launched with the token and waits for the file. Removing the token before
  // touching it puts the exit, and so the restart's preflight, after the removal.
  ASSERT_TRUE(remove_device_secret(SecretKind::device_token, kDeviceId).ok());
  touch("token-removed");
  ASSERT_TRUE(wait_until([&] { return count_event("preflight_failed") == 1; }));
  ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  app->join_blocking_threads();
  EXPECT_EQ(phase(), RelayPhase::error);
  EXPECT_EQ(snap().last_error, "quellora:relay_credentials_missing");
  // The preflight failed before a process was launched, so the first run's claim is the only one.
  EXPECT_EQ(invocation_count(), 1);
}

TEST_F(Restart, OneRestartAtTheRealDelay) {
  // The fixture shortens this unit to 10 ms; here it is a full second, hence the longer wait for
  // the connection.
  set_restart_delay_unit_for_testing(std::chrono::milliseconds(1000));
  script("exit 1\n", 1);
  script("out Relay connected to x\n", 2);
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_phase(RelayPhase::connected, std::chrono::seconds(60)));
  EXPECT_EQ(invocation_count(), 2);
  EXPECT_EQ(count_event("automatic_restart_scheduled"), 1);
}

}  // namespace
}  // namespace quellora::testing
