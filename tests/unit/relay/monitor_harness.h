// A run record in phase starting for generation 1 and a monitor for that run, fed with output
// events by hand; lifecycle records land in a private diagnostics folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/state/app_state.h"
#include "core/state/relay_snapshot.h"
#include "relay/lifecycle_log.h"
#include "relay/relay_monitor.h"
#include "support/fake_app_handle.h"
#include "support/file_util.h"
#include "support/log_messages.h"
#include "support/temp_dir.h"

namespace quellora::testing {

// Tests feed lines through out, err and terminated, then read the outcome from three places: the
// runtime in the state, the records on disk and the events the fake app collected.
class MonitorHarness : public ::testing::Test {
 protected:
  // Can be called again within a test to get a new state, app and monitor. The folder is not
  // replaced, so records already written stay until the file is removed.
  void SetUp() override {
    state = std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
    app = std::make_unique<FakeAppHandle>(state);
    app->set_diagnostics_dir(dir.path());
    // Blocking work is queued, so a test can count it as pending.
    app->set_blocking_mode(FakeAppHandle::BlockingMode::queue);
    {
      std::lock_guard<std::mutex> lock(state->runtime_mutex);
      state->runtime.generation = 1;
      state->runtime.phase = RelayPhase::starting;
      state->runtime.pid = 4242;
    }
    // Generation 1 and process id 4242 match the runtime set above; a test makes this monitor
    // stale by changing the generation in the state alone.
    monitor = std::make_unique<RelayMonitor>(
        *app, state, 1, 4242, std::chrono::steady_clock::now(),
        ConnectionTiming{std::chrono::steady_clock::now(), std::nullopt, false});
  }

  // Each hands one event to the monitor and waits until its publications are made.
  bool out(const std::string& bytes) {
    return handled({OutputEvent::Kind::stdout_line, bytes, {}, {}});
  }
  bool err(const std::string& bytes) {
    return handled({OutputEvent::Kind::stderr_line, bytes, {}, {}});
  }
  bool terminated(std::optional<int> code, std::optional<int> signal = std::nullopt) {
    return handled({OutputEvent::Kind::terminated, {}, code, signal});
  }
  // Returns what the monitor answered: true while more events are expected, false after the last.
  // Waiting first lets callers count status events at once.
  bool handled(const OutputEvent& event) {
    const bool more = monitor->handle(event);
    monitor->wait_for_publications();
    return more;
  }

  void set_phase(RelayPhase phase) {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    state->runtime.phase = phase;
  }
  // Returns a copy taken under the mutex, so checks can read it without holding the lock.
  RelayRuntime runtime_copy() {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    return state->runtime;
  }

  // Reads the file afresh on each call, in the order written; a line that is not JSON throws.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : read_lines(dir.path() / std::string(kLifecycleFileName)))
      out.push_back(nlohmann::json::parse(line));
    return out;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& r : records()) names.push_back(r["event"]);
    return names;
  }
  std::vector<std::string> logs() const { return testing::log_messages(*state); }
  std::size_t status_events() const { return app->events_named("relay-status").size(); }

  // Members are destroyed in reverse order: the monitor goes before the app it was given, and the
  // folder goes last.
  TempDir dir;
  std::shared_ptr<AppState> state;
  std::unique_ptr<FakeAppHandle> app;
  std::unique_ptr<RelayMonitor> monitor;
};

}  // namespace quellora::testing
