// The exit paths against a real Relay process (the scriptable fake) and the real lifecycle
// log: the Relay is stopped once and gone before the host asks to exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>

#include "core/state/relay_snapshot.h"
#include "integration/relay/relay_fixture.h"
#include "relay/stop_relay.h"
#include "shell/exit/quit.h"
#include "shell/exit/run_events.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

// Gone, or ended and waiting to be reaped.
bool process_ended(std::uint32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return true;  // reaped while reading
  const std::string text(buf, static_cast<std::size_t>(n));
  const auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return true;
  return text[paren + 2] == 'Z' || text[paren + 2] == 'X';
}

class QuitWithRelay : public testing::RelayFixture {
 protected:
  void SetUp() override {
    RelayFixture::SetUp();
    tray_app = use_host(std::make_unique<testing::TrayTestApp>(state));
  }

  std::uint32_t start_relay() {
    script("touch ready\n");
    EXPECT_TRUE(ensure_relay_running(*app, state, false).ok());
    EXPECT_TRUE(testing::wait_until([&] { return exists("ready"); }));
    return snap().pid.value_or(0);
  }

  // The host's own records, in order: exit requests with their codes and the final exit.
  std::vector<std::string> host_records() const {
    std::vector<std::string> out;
    for (const auto& r : lifecycle()) {
      const std::string event = r["event"];
      if (event.rfind("desktop_exit", 0) != 0) continue;
      out.push_back(event + (r["exit_code"].is_null() ? "" : " " + r["exit_code"].dump()));
    }
    return out;
  }

  testing::TrayTestApp* tray_app = nullptr;
};

TEST_F(QuitWithRelay, DoubleQuitStopsTheRelayOnceAndExitsZero) {
  const std::uint32_t pid = start_relay();
  ASSERT_NE(pid, 0u);
  auto a = std::async(std::launch::async, [&] { return quit_app(*state, *app); });
  auto b = std::async(std::launch::async, [&] { return quit_app(*state, *app); });
  const bool a_ok = a.get().ok(), b_ok = b.get().ok();
  EXPECT_NE(a_ok, b_ok);  // one stop; the other request is refused
  EXPECT_EQ(tray_app->exits(), std::vector<int>{0});
  EXPECT_TRUE(state->relay_stopped.load());
  EXPECT_TRUE(process_ended(pid));  // the Relay ended before the exit was asked for
  // Nothing can start the Relay again on the way out.
  EXPECT_FALSE(ensure_relay_running(*app, state, false).ok());
}

TEST_F(QuitWithRelay, AFailedStopKeepsTheHostRunningReportsAndALaterQuitRetries) {
  // A Relay that ignores the terminate signal, and no time to wait for the kill: the stop
  // gives up before the process has ended. The kill may also land at once; then there is no
  // failure to show and the case is not shown by this run.
  script("ignore-term\ntouch ready\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(testing::wait_until([&] { return exists("ready"); }));
  const std::uint32_t pid = snap().pid.value_or(0);
  ASSERT_NE(pid, 0u);
  set_stop_timings_for_testing({std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  const Status first = quit_app(*state, *app);
  set_stop_timings_for_testing({std::chrono::milliseconds(1500), std::chrono::minutes(1)});
  if (first.ok()) GTEST_SKIP() << "the Relay ended within the first stop";

  EXPECT_EQ(first.error_text(), "quellora:relay_stop_failed");
  EXPECT_TRUE(tray_app->exits().empty());  // the host keeps running
  EXPECT_FALSE(state->stop_in_flight.load());
  EXPECT_FALSE(state->relay_stopped.load());
  const auto messages = log_messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "quellora:relay_stop_failed"), 1);
  bool published = false;
  for (const auto& e : tray_app->events_named(kRelayStatusEvent))
    published |= e.payload_json.find("quellora:relay_stop_failed") != std::string::npos;
  EXPECT_TRUE(published);

  // A later quit tries again, stops the Relay and exits with status 0.
  EXPECT_TRUE(quit_app(*state, *app).ok());
  EXPECT_EQ(tray_app->exits(), std::vector<int>{0});
  EXPECT_TRUE(testing::wait_until([&] { return process_ended(pid); }));
}

TEST_F(QuitWithRelay, RestartDuringAQuitIsRefusedAndTheQuitCompletes) {
  // A Relay that only notes the terminate signal and ends once the restart has been asked for
  // keeps the quit's stop busy until then, however slowly the test runs; the waits only bound a
  // hang.
  set_stop_timings_for_testing({std::chrono::minutes(2), std::chrono::minutes(1)});
  script("count-term\ntouch ready\nwait-file restart-asked\nexit 0\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(testing::wait_until([&] { return exists("ready"); }));
  const std::uint32_t pid = snap().pid.value_or(0);
  auto quitting = std::async(std::launch::async, [&] { return quit_app(*state, *app); });
  ASSERT_TRUE(testing::wait_until([&] { return exists("term-1.log"); }))
      << ::testing::PrintToString(lifecycle()) << ::testing::PrintToString(log_messages());
  EXPECT_TRUE(state->stop_in_flight.load());
  EXPECT_EQ(restart_command(*app, *state).error_text(), "quellora:relay_stop_failed");
  touch("restart-asked");
  EXPECT_TRUE(quitting.get().ok());
  EXPECT_EQ(tray_app->restart_requests, 0);
  EXPECT_EQ(tray_app->exits(), std::vector<int>{0});
  EXPECT_TRUE(testing::wait_until([&] { return process_ended(pid); }));
}

TEST_F(QuitWithRelay, CodelessExitRequestLeavesItsLifecycleTrail) {
  const std::uint32_t pid = start_relay();
  RunEvent request;
  request.kind = RunEvent::Kind::ExitRequested;
  on_run_event(*app, request);
  EXPECT_TRUE(request.exit_prevented);
  ASSERT_TRUE(testing::wait_until([&] { return !tray_app->exits().empty(); }));
  EXPECT_EQ(tray_app->exits(), std::vector<int>{0});
  EXPECT_TRUE(process_ended(pid));

  RunEvent own;
  own.kind = RunEvent::Kind::ExitRequested;
  own.exit_code = 0;
  on_run_event(*app, own);
  EXPECT_FALSE(own.exit_prevented);
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  on_run_event(*app, exit);

  EXPECT_EQ(host_records(),
            (std::vector<std::string>{"desktop_exit_requested", "desktop_exit_requested 0",
                                      "desktop_exited"}));
}

}  // namespace
}  // namespace quellora
