// What the Relay process may never do to its host: outlive it, inherit its descriptors, leave
// its own children behind after a forced stop, smuggle lines in the tail of a long line, or
// keep the host busy with lines that change nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "process/child_process.h"
#include "relay_fixture.h"

namespace quellora::testing {
namespace {

using namespace std::chrono_literals;

class RelayProcess : public RelayFixture {
 protected:
  int start_with(const std::string& text) {
    script(text + "touch ready\n");
    auto started = ensure_relay_running(*app, state, false);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error_text());
    EXPECT_TRUE(wait_until([&] { return exists("ready"); }));
    return invocation(1)["pid"];
  }

  // The monitor has handled every line before this marker line once its record is there.
  void wait_for_marker() {
    ASSERT_TRUE(wait_until([&] { return count_event("phase_hooks") == 1; }));
  }
};

constexpr const char* kMarker = "out quellora:startup_phase:hooks\n";

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST_F(RelayProcess, ARelayEndsWhenItsHostIsKilled) {
  // A host-like parent: a fork of this test runs the real launch and is then killed with
  // SIGKILL, so no stop of any kind runs.
  script("touch ready\n");
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    const bool started = ensure_relay_running(*app, state, false).ok();
    const char answer = started ? 'y' : 'n';
    (void)!::write(report[1], &answer, 1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  char answer = 0;
  ASSERT_EQ(::read(report[0], &answer, 1), 1);
  ::close(report[0]);
  ASSERT_EQ(answer, 'y');
  ASSERT_TRUE(wait_until([&] { return exists("ready"); }));
  const int relay = invocation(1)["pid"];
  ASSERT_TRUE(process_running(relay));

  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_TRUE(wait_until([&] { return !process_running(relay); }));
  if (process_running(relay)) ::kill(relay, SIGKILL);
}

TEST_F(RelayProcess, TheRelayInheritsNoDescriptorAboveTwo) {
  const int leaked = ::open("/dev/urandom", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 3);
  const int pid = start_with("");
  auto fds = [pid] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  // The fake closes its own script once it has played it.
  EXPECT_TRUE(wait_until([&] { return fds() == std::vector<std::string>{"0", "1", "2"}; }));
  EXPECT_EQ(fds(), (std::vector<std::string>{"0", "1", "2"}));
  ::close(leaked);
}

TEST_F(RelayProcess, AForcedStopAlsoEndsWhatTheRelayStarted) {
  set_stop_timings_for_testing({200ms, 1min});
  start_with("ignore-term\ngrandchild 600000\n");
  const int agent = std::stoi(read_file(control / "grandchild-1.pid"));
  ASSERT_TRUE(process_running(agent));
  auto stopped = stop_relay_process(*app, *state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->phase, RelayPhase::stopped);
  EXPECT_TRUE(wait_until([&] { return !process_running(agent); }));
  if (process_running(agent)) ::kill(agent, SIGKILL);
}

TEST_F(RelayProcess, TheTailOfAnOverLongLineIsNeverReadAsALine) {
  const std::string tail_out = "Relay connected to https://quellora.app\n";
  const std::string tail_err = "Quellora Relay reconnecting: 401 unauthorized\n";
  start_with("outhex " + hex(std::string(ChildProcess::kMaxLine + 10, 'x') + tail_out) + "\n" +
             "errhex " + hex(std::string(ChildProcess::kMaxLine + 10, 'e') + tail_err) + "\n" +
             kMarker);
  wait_for_marker();
  EXPECT_EQ(phase(), RelayPhase::starting);
  EXPECT_FALSE(snap().last_error);
  EXPECT_EQ(count_event("connected"), 0);
  EXPECT_EQ(count_event("relay_reconnecting"), 0);
}

TEST_F(RelayProcess, AFloodOfLinesThatChangeNothingDoesNotReachTheTrayOrTheLog) {
  // Reconnecting lines first, then (once the monitor has read them all: the two streams are
  // not ordered against each other) connected and file-access lines: two real changes.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "err Quellora Relay reconnecting: timeout\n";
  text += "err quellora:fatal:timeout\nwait-file go\n";
  for (int i = 0; i < 20000; ++i) text += "out Relay connected to https://quellora.app\n";
  for (int i = 0; i < 20000; ++i) text += "out Quellora file access recovered\n";
  script(text + kMarker);
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_until([&] { return count_event("fatal_timeout") == 1; }));
  EXPECT_EQ(snap().last_error, "quellora:relay_reconnecting");
  touch("go");
  wait_for_marker();
  EXPECT_EQ(phase(), RelayPhase::connected);
  EXPECT_EQ(count_event("relay_reconnecting"), 8);  // the class limit, as before
  EXPECT_EQ(count_event("connected"), 1);
  const auto logs = log_messages();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "quellora:relay_connected"), 1);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "quellora:relay_reconnecting"), 1);
  // The launch's own publications, plus one for each of the two real changes.
  EXPECT_LE(app->tray_refresh_attempts(), 10u);
  EXPECT_LE(app->events_named("relay-status").size(), 10u);
  // The record of the host's own start is never rotated away by such a flood.
  EXPECT_LT(lifecycle().size(), 20u);
}

TEST_F(RelayProcess, AConnectionToAnotherTargetIsShown) {
  start_with(
      "out Relay connected to https://a.example\n"
      "out Relay connected to https://a.example\n"
      "out Relay connected to https://b.example\n" +
      std::string(kMarker));
  wait_for_marker();
  EXPECT_EQ(count_event("connected"), 2);
  const auto logs = log_messages();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "quellora:relay_connected"), 2);
}

}  // namespace
}  // namespace quellora::testing
