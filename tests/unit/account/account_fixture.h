// Real settings and vault files in a private HOME (the state tests' fixture), with the
// scriptable fake Relay as the Relay executable, for the account commands.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/state/relay_snapshot.h"
#include "relay/ensure_relay.h"
#include "relay/relay_monitor.h"
#include "relay/relay_restart.h"
#include "relay/stop_relay.h"
#include "support/wait_until.h"
#include "unit/state/local_state_fixture.h"

namespace quellora::testing {

inline constexpr const char* kNewToken = "NewTokenNewTokenNewTokenNewTokenNewToken123";
inline constexpr const char* kNewDevice = "dev_00112233445566778899aabbccddeeff";
inline constexpr const char* kNewClient = "web_aaaabbbbccccddddeeeeffff00001111";

class AccountTest : public LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    std::filesystem::create_directories(relay_dir());
    ::setenv("QUELLORA_FAKE_RELAY_DIR", relay_dir().c_str(), 1);
    const char* build = std::getenv("QUELLORA_BUILD_DIR");
    app.set_relay_executable(std::filesystem::path(build ? build : "build") / "tests" /
                             "fake-relay" / "bin" / "quellora-core");
    relay_exits_with(0);
    vault();  // a running host has its vault open
  }

  // A fresh HOME, vault and state, for each row of a table of cases.
  void start_over() {
    TearDown();
    tmp.~TempDir();
    new (&tmp) TempDir();
    state = std::make_shared<AppState>(RelayConfig{}, 0);
    SetUp();
  }

  std::filesystem::path relay_dir() const { return tmp / "relay"; }

  void relay_exits_with(int code) {
    std::ofstream(relay_dir() / "script") << "exit " << code << "\n";
  }

  // Every recorded run of the fake Relay: {"argv": [...], "env": {...}, ...}.
  std::vector<nlohmann::json> relay_runs() const {
    std::vector<nlohmann::json> runs;
    for (int n = 0; n < 100; ++n) {
      std::ifstream in(relay_dir() / ("invocation-" + std::to_string(n) + ".json"));
      if (in) runs.push_back(nlohmann::json::parse(in));
    }
    return runs;
  }

  // Saves settings with the given clients and installs them, as a running host has them.
  RelayConfig install_settings(std::vector<std::string> clients = {}) {
    RelayConfig config = save_settings(std::move(clients));
    state->replace_config(config);
    return config;
  }

  // A later save fails: the settings file's place is taken by a folder.
  void break_settings_file() {
    std::filesystem::remove(config_file());
    std::filesystem::create_directories(config_file() / "taken");
  }

  bool logged(const std::string& line) {
    const auto lines = log_messages();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// The same with the Relay running as a real process: blocking work on threads of its own, short
// waits, and every Relay stopped at the end.
class RelayAccountTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    app.set_blocking_mode(testing::FakeAppHandle::BlockingMode::thread);
    // A Relay that ignores the terminate signal is killed soon; the wait for a killed one only
    // bounds a hang.
    set_stop_timings_for_testing({std::chrono::milliseconds(1500), std::chrono::minutes(1)});
    set_restart_delay_unit_for_testing(std::chrono::milliseconds(10));
    // The host's own wait for a connection: a Relay starting on a busy machine gets its
    // whole time, as it does in use.
    set_relay_ready_interval_for_testing(kRelayReadyInterval);
  }
  void TearDown() override {
    {
      // A pid planted without its process must not hold up the final stop.
      std::lock_guard<std::mutex> lock(state->runtime_mutex);
      if (!state->runtime.child) state->runtime.pid.reset();
    }
    state->relay_stopped.store(true);
    (void)stop_relay_for_exit(*state);
    EXPECT_TRUE(wait_for_relay_monitors_idle(app, std::chrono::seconds(30)));
    app.join_blocking_threads();
    AccountTest::TearDown();
  }

  // What run `n` (from 1) of the fake Relay plays instead of the common script.
  void script(int n, const std::string& text) {
    std::ofstream(relay_dir() / ("script-" + std::to_string(n))) << text;
  }

  // The Relay's own run records itself after it was spawned; one-shot actions are waited for.
  bool wait_for_run(int n) const {
    return wait_for_file(relay_dir() / ("invocation-" + std::to_string(n) + ".json"));
  }

  // The actions (first arguments) of every recorded run, in run order.
  std::vector<std::string> run_actions() const {
    std::vector<std::string> actions;
    for (const auto& run : relay_runs()) actions.push_back(run["argv"][1].get<std::string>());
    return actions;
  }

  // Starts the Relay as run 1, playing `text`, and waits until it connected.
  void start_relay(const std::string& text = "") {
    script(1, "out Relay connected to x\n" + text);
    ASSERT_TRUE(ensure_relay_running(app, state, false).ok());
    ASSERT_TRUE(poll_relay_ready(*state).ok());
  }

  // A Relay the record names by its pid alone: no handle to signal it through, so every stop
  // fails and nothing is ever signalled.
  void plant_unstoppable_relay() {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    state->runtime.pid = 999999;
    state->runtime.phase = RelayPhase::connected;
  }
};

}  // namespace quellora::testing
