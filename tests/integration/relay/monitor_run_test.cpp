// The output monitor on real runs of the fake Relay: raw bytes, signals, closed output and a
// leftover process that keeps the pipes open.
#include <signal.h>

#include "relay_fixture.h"

namespace quellora::testing {
namespace {

class MonitorRun : public RelayFixture {};

TEST_F(MonitorRun, RawBytesWithCrLfAndInvalidUtf8StillConnect) {
  // "Relay connected to " 0xFF CR LF, then an unauthorized reconnect on standard error.
  script(
      "outhex 52656c617920636f6e6e656374656420746fff0d0a\n"
      "wait-file go\n"
      "errhex 5175656c6c6f72612052656c6179207265636f6e6e656374696e673a20343031fe0d0a\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_phase(RelayPhase::connected));
  touch("go");
  ASSERT_TRUE(wait_phase(RelayPhase::error));
  EXPECT_EQ(snap().last_error, "quellora:relay_unauthorized");
  EXPECT_TRUE(snap().pid);  // the process still runs
}

TEST_F(MonitorRun, ARelayEndedByASignalIsAnUnexpectedExit) {
  app->set_blocking_mode(FakeAppHandle::BlockingMode::queue);  // keep the restart pending
  script("raise 11\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_until([&] { return count_event("automatic_restart_scheduled") == 1; }));
  for (const auto& r : lifecycle()) {
    if (r["event"] == "terminated_unexpected") {
      EXPECT_EQ(r["signal"], SIGSEGV);
      EXPECT_TRUE(r["exit_code"].is_null());
      EXPECT_EQ(r["generation"], 1);
    }
  }
  EXPECT_EQ(phase(), RelayPhase::starting);
  ASSERT_TRUE(stop_relay_process(*app, *state).ok());
}

TEST_F(MonitorRun, ClosedOutputIsNotAnExitButTheExitStillCounts) {
  app->set_blocking_mode(FakeAppHandle::BlockingMode::queue);  // keep the restart pending
  script("out Relay connected to x\nclose-output\nwait-file go\nexit 5\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_phase(RelayPhase::connected));
  touch("go");
  // The restart is logged just after the exit, by the same thread: wait for both.
  ASSERT_TRUE(wait_until([&] {
    return count_event("terminated_unexpected") == 1 &&
           count_event("automatic_restart_scheduled") == 1;
  }));
  EXPECT_EQ(lifecycle().back()["event"], "automatic_restart_scheduled");
  ASSERT_TRUE(stop_relay_process(*app, *state).ok());
}

TEST_F(MonitorRun, TheExitIsSeenWhileALeftoverProcessHoldsTheOutput) {
  app->set_blocking_mode(FakeAppHandle::BlockingMode::queue);  // keep the restart pending
  script("grandchild 600000\nexit 4\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  // The exit is logged before the state changes; the restart is logged after it.
  ASSERT_TRUE(wait_until([&] {
    return count_event("terminated_unexpected") == 1 &&
           count_event("automatic_restart_scheduled") == 1;
  }));
  const int leftover = std::stoi(read_file(control / "grandchild-1.pid"));
  ::kill(leftover, SIGKILL);
  EXPECT_EQ(snap().last_error, "quellora:relay_reconnecting");
  ASSERT_TRUE(stop_relay_process(*app, *state).ok());
}

}  // namespace
}  // namespace quellora::testing
