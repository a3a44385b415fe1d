// Control lines written to the running Relay through the run record's handle, and one-shot
// actions run through the same command builder.
#include <sys/stat.h>

#include "relay/relay_child.h"
#include "relay/relay_command.h"
#include "relay_fixture.h"
#include "support/growing_limit.h"

namespace quellora::testing {
namespace {

// Gives the tests both ends of a key hand-over: hand_over writes the line and ack reads what came
// back. Each takes the runtime mutex itself, so neither may be called with it held, since a
// std::mutex cannot be locked twice by one thread.
class ControlLines : public RelayFixture {
 protected:
  void start_with(const std::string& text) {
    script(text + "touch ready\n");
    ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
    ASSERT_TRUE(wait_until([&] { return exists("ready"); }));
  }
  // Writes a content-key line as the hand-over does: under the runtime mutex, with the pending
  // request recorded in the same hold.
  Status hand_over(const std::string& request_id) {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    // Recorded before the write, so that an answer that comes back at once already finds its
    // request.
    state->runtime.pending_key_ack = PendingKeyAck{request_id, std::nullopt};
    const std::string line = R"({"browser_id":")" + std::string(kClientA) + R"(","key":")" + kKeyA +
                             R"(","request_id":")" + request_id +
                             R"(","type":"quellora:browser_key"})" + "\n";
    return state->runtime.child->write_stdin(line);
  }
  // Empty while no answer has come, then true for accepted or false for refused. Each hand_over
  // empties it again.
  std::optional<bool> ack() {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    return state->runtime.pending_key_ack.ack_state;
  }
};

TEST_F(ControlLines, TheRelaysAnswerToAKeyLineReachesThePendingRequest) {
  start_with("");
  ASSERT_TRUE(hand_over("1-1").ok());
  ASSERT_TRUE(wait_until([&] { return ack().has_value(); }));
  EXPECT_EQ(ack(), true);
  EXPECT_NE(read_file(control / "stdin-1.log").find(R"("request_id":"1-1")"), std::string::npos);
}

TEST_F(ControlLines, ARefusedKeyIsRecordedAsRefused) {
  start_with("keys error\n");
  ASSERT_TRUE(hand_over("1-2").ok());
  ASSERT_TRUE(wait_until([&] { return ack().has_value(); }));
  EXPECT_EQ(ack(), false);
}

TEST_F(ControlLines, AWriteToARelayThatStoppedReadingFailsInsteadOfBlocking) {
  start_with("pause-stdin\n");
  Status written;
  {
    // The write happens under the mutex, as in hand_over, so a write that blocked would also hold
    // up all other users of the run record. 4 << 20 is 4,194,304 bytes.
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    // Far more than a pipe holds.
    written = state->runtime.child->write_stdin(std::string(4 << 20, 'x') + "\n");
  }
  EXPECT_FALSE(written.ok());
  // The runtime mutex is free again and the Relay still stops normally.
  auto stopped = stop_relay_process(*app, *state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(stopped->phase, RelayPhase::stopped);
}

TEST_F(ControlLines, OneShotActionsGetTheirOutputAndAHungOneIsKilled) {
  auto command = relay_sidecar_command(*app);
  ASSERT_TRUE(command.ok());
  command->args = {"list-browser-authorizations"};
  set_command_env(*command, "RELAY_DEVICE_TOKEN", kToken);
  // The number ties a script to one run: this one serves run 1, the next script run 2. The "err"
  // line must not turn up in stdout_bytes.
  script("out {\"items\":[]}\nerr ignored\nexit 0\n", 1);
  auto listed = run_relay_action(*command, "");
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->success());
  EXPECT_EQ(listed->stdout_bytes, "{\"items\":[]}\n");
  const auto env = invocation(1)["env"];
  EXPECT_EQ(env["RELAY_DEVICE_TOKEN"], kToken);
  EXPECT_EQ(env["PKG_EXECPATH"], "");
  EXPECT_EQ(invocation(1)["argv"][1], "list-browser-authorizations");

  command->args = {"feedback"};
  script("read-stdin\nexit 0\n", 2);
  auto fed = run_relay_action(*command, "{\"message\":\"hi\"}\n");
  ASSERT_TRUE(fed.ok());
  EXPECT_TRUE(fed->success());
  EXPECT_EQ(read_file(control / "stdin-2.log"), "{\"message\":\"hi\"}\n");

  int hung_run = 0;
  ASSERT_TRUE(reached_within_a_growing_limit(std::chrono::milliseconds(500), [&](auto limit) {
    const int n = invocation_count() + 1;  // the number the next stand-in takes
    script("touch hung-" + std::to_string(n) + "\nsleep 600000\n", n);
    auto hung = run_relay_action(*command, "", limit);
    EXPECT_TRUE(hung.ok());
    EXPECT_TRUE(hung.ok() && hung->timed_out);
    EXPECT_FALSE(hung.ok() && hung->success());
    if (exists("hung-" + std::to_string(n))) hung_run = n;
    return hung_run != 0;
  })) << "the stand-in never started";
  const int pid = invocation(hung_run)["pid"];
  struct stat st {};
  // A killed process that nobody has waited for keeps its /proc entry, so this also shows that it
  // was reaped.
  EXPECT_NE(::stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
}

}  // namespace
}  // namespace quellora::testing
