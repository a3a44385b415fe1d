#include "relay/relay_commands.h"
#include "relay_fixture.h"

namespace quellora::testing {
namespace {

class Ensure : public RelayFixture {};

TEST_F(Ensure, NoNewRunWhileConnected) {
  script("out Relay connected to x\n");
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_phase(RelayPhase::connected));
  auto again = ensure_relay_running(*app, state, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->phase, RelayPhase::connected);
  // A second start that finds the run connected hands back its state: no new generation, no second
  // process and not even a second start_requested event.
  EXPECT_EQ(state->runtime.generation, 1u);
  EXPECT_EQ(invocation_count(), 1);
  EXPECT_EQ(count_event("start_requested"), 1);
}

TEST_F(Ensure, AFailedRunWithAProcessIsStoppedBeforeTheNewRun) {
  script("err Quellora Relay reconnecting: HTTP 401\n", 1);
  script("out Relay connected to x\n", 2);
  ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
  ASSERT_TRUE(wait_phase(RelayPhase::error));
  // The error phase does not mean that the process has ended. It is still there and may still be
  // retrying, which is why the next start has to stop it first.
  EXPECT_TRUE(snap().pid);
  auto restarted = ensure_relay_running(*app, state, false);
  ASSERT_TRUE(restarted.ok()) << restarted.error_text();
  EXPECT_TRUE(wait_phase(RelayPhase::connected));
  EXPECT_EQ(state->runtime.generation, 2u);
  // Only these three messages are compared, because the Relay's own output may add others between
  // them.
  std::vector<std::string> relay_lines;
  for (const auto& m : log_messages())
    if (m == "quellora:relay_stopping" || m == "quellora:relay_stopped" ||
        m == "quellora:relay_starting")
      relay_lines.push_back(m);
  EXPECT_EQ(relay_lines,
            (std::vector<std::string>{"quellora:relay_starting", "quellora:relay_stopping",
                                      "quellora:relay_stopped", "quellora:relay_starting"}));
  // The old run's end is recorded as requested, or as stale once the new run was opened.
  EXPECT_TRUE(wait_until([&] {
    return count_event("terminated_requested") + count_event("terminated_stale_generation") == 1;
  }));
  // Checked after the wait above, once the old run's end has been recorded; earlier, a zero would
  // prove nothing.
  EXPECT_EQ(count_event("terminated_unexpected"), 0);
}

TEST_F(Ensure, TheSettingsGuardClaimMustMatch) {
  {
    // The last argument claims that the caller is the one saving the settings. It must agree with
    // the guard in both directions: during a save, false is refused and true starts the Relay;
    // without a save, true is refused.
    auto guard = state->begin_settings_save();
    ASSERT_TRUE(guard.ok());
    auto refused = ensure_relay_running(*app, state, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(), "quellora:relay_start_failed");
    EXPECT_EQ(invocation_count(), 0);
    auto owned = ensure_relay_running(*app, state, true);
    ASSERT_TRUE(owned.ok()) << owned.error_text();
    invocation(1);
  }
  // The guard ended with its scope. The run it allowed is stopped as well, so that the next call
  // cannot simply return a live run.
  ASSERT_TRUE(stop_relay_process(*app, *state).ok());
  auto false_claim = ensure_relay_running(*app, state, true);
  ASSERT_FALSE(false_claim.ok());
  EXPECT_EQ(false_claim.error_text(), "quellora:relay_start_failed");
  EXPECT_EQ(phase(), RelayPhase::stopped);
}

TEST_F(Ensure, QuittingRefusesEveryStart) {
  // Either flag alone is enough, so each is set and cleared by itself.
  for (auto* flag : {&state->stop_in_flight, &state->relay_stopped}) {
    flag->store(true);
    auto refused = start_relay(*app, state);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(), "quellora:relay_start_failed");
    flag->store(false);
  }
  EXPECT_EQ(phase(), RelayPhase::stopped);
  // The refusal comes before anything is recorded, unlike a failed preflight, which leaves a
  // start_requested event and the error phase.
  EXPECT_TRUE(events().empty());
}

TEST_F(Ensure, WaitingForTheRelayEndsWithItsOutcome) {
  struct Case {
    const char* script;
    const char* expected;  // null: connected
  };
  const std::vector<Case> cases = {
      {"sleep 50\nout Relay connected to x\n", nullptr},
      {"err Quellora Relay reconnecting: unauthorized\n", "quellora:relay_unauthorized"},
      {"exit 2\n", "quellora:relay_exited"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string go = "go-" + std::to_string(++n);
    script("wait-file " + go + "\n" + c.script);
    ASSERT_TRUE(ensure_relay_running(*app, state, false).ok());
    {
      // Use up the restart allowance so that an exit is not restarted under the wait.
      std::lock_guard<std::mutex> lock(state->runtime_mutex);
      for (int i = 0; i < 3; ++i)
        state->runtime.restart_history.push_back(std::chrono::steady_clock::now());
    }
    touch(go);
    Status waited = wait_for_relay(*app, state);
    if (c.expected == nullptr) {
      EXPECT_TRUE(waited.ok());
    } else {
      ASSERT_FALSE(waited.ok());
      EXPECT_EQ(waited.error_text(), c.expected);
    }
    ASSERT_TRUE(stop_relay_process(*app, *state).ok());
    // The old run's monitor must be done before the next case starts, or its late work could mix
    // with the new run.
    ASSERT_TRUE(wait_for_relay_monitors_idle(*app, std::chrono::seconds(30)));
  }
  // A Relay that was stopped meanwhile is waited for to the end of the looks (shortened here:
  // nothing can change while they last).
  set_relay_ready_interval_for_testing(std::chrono::milliseconds(10));
  // The last case left the Relay stopped, so there is no outcome of its own to report and the wait
  // ends with the general start error.
  Status stopped = wait_for_relay(*app, state);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error_text(), "quellora:relay_start_failed");
}

TEST_F(Ensure, CommandsAnswerTheStatusJson) {
  // The Relay reports only once the answer has been read, so the answer cannot race the monitor.
  script("wait-file connect\nout Relay connected to x\n");
  auto started = start_relay(*app, state);
  ASSERT_TRUE(started.ok());
  auto parsed = nlohmann::json::parse(*started);
  EXPECT_EQ(parsed["phase"], "starting");
  std::vector<std::string> keys;
  // Parsed a second time because nlohmann::json sorts its keys, while ordered_json keeps them in
  // the order of the text, which is what is compared here.
  const auto ordered = nlohmann::ordered_json::parse(*started);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"online_browser_ids", "browser_presence_observed_at",
                                            "phase", "pid", "started_at", "last_error", "logs",
                                            "file_access_limited"}));
  touch("connect");
  ASSERT_TRUE(wait_phase(RelayPhase::connected));
  EXPECT_EQ(nlohmann::json::parse(*get_relay_snapshot(*state))["phase"], "connected");
  EXPECT_EQ(nlohmann::json::parse(*start_relay(*app, state))["phase"], "connected");
  auto stopped = stop_relay(*app, state);
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(nlohmann::json::parse(*stopped)["phase"], "stopped");
  EXPECT_TRUE(nlohmann::json::parse(*stopped)["pid"].is_null());

  // Without a paired browser the start is refused, and the refusal is also kept in the record: the
  // phase goes from stopped to error and last_error holds the same code.
  RelayConfig unpaired = config;
  unpaired.browser_ids.clear();
  set_config(unpaired);
  auto refused = start_relay(*app, state);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error_text(), "quellora:browser_pairing_required");
  EXPECT_EQ(phase(), RelayPhase::error);
  EXPECT_EQ(snap().last_error, "quellora:browser_pairing_required");
}

}  // namespace
}  // namespace quellora::testing
