/*
 * Checks how a RelaySnapshot is taken from the shared AppState, written as JSON and sent to the
 * page. The tests fill the run record under runtime_mutex and the log through push_log or under
 * logs_mutex, then ask for a snapshot, with a fixed time where the age of a report matters. A
 * thread must let go of runtime_mutex before it asks, because taking the snapshot locks it.
 * Presence depends on three things at once: the phase, the generation of the run and the age of
 * the report. The JSON is compared as a whole string, so member order and nulls count too.
 */
#include "core/state/relay_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/time_text.h"
#include "support/fake_page_events.h"
#include "support/fresh_app_state.h"

namespace quellora {
namespace {

using testing::fresh_app_state;

// A fixed present, so that the ages in the table are exact to the millisecond.
constexpr std::int64_t kNow = 1'700'000'000'000;

struct PresenceCase {
  const char* name;
  RelayPhase phase;
  std::uint64_t report_generation;  // the current run is generation 3
  // Subtracted from kNow to give the time of the report, so -1 puts it one millisecond ahead.
  std::int64_t age_ms;
  bool shown;
};

TEST(RelayStatusSnapshot, PresenceIsShownOnlyForAFreshReportOfTheCurrentConnectedRun) {
  // A report counts from age 0 up to but not including 6000 ms. Each row that hides presence
  // breaks just one condition, so a failure points at the check that went wrong.
  const PresenceCase cases[] = {
      {"just recorded", RelayPhase::connected, 3, 0, true},
      {"5999 ms old", RelayPhase::connected, 3, 5999, true},
      {"6000 ms old", RelayPhase::connected, 3, 6000, false},
      {"recorded in the future", RelayPhase::connected, 3, -1, false},
      {"earlier run", RelayPhase::connected, 2, 0, false},
      {"starting", RelayPhase::starting, 3, 0, false},
      {"stopping", RelayPhase::stopping, 3, 0, false},
      {"stopped", RelayPhase::stopped, 3, 0, false},
      {"error", RelayPhase::error, 3, 0, false},
  };
  for (const auto& c : cases) {
    auto state = fresh_app_state();
    {
      std::lock_guard<std::mutex> g(state->runtime_mutex);
      state->runtime.generation = 3;
      state->runtime.phase = c.phase;
      // The ids are deliberately unsorted: the snapshot must keep the order of the report.
      state->runtime.browser_presence =
          BrowserPresence{{"web_b", "web_a"}, c.report_generation, kNow - c.age_ms};
    }
    const RelaySnapshot snap = relay_status_snapshot_at(*state, kNow);
    if (c.shown) {
      EXPECT_EQ(snap.online_browser_ids, (std::vector<std::string>{"web_b", "web_a"})) << c.name;
      // The time passed on is that of the report, not that of the snapshot.
      EXPECT_EQ(snap.browser_presence_observed_at, kNow - c.age_ms) << c.name;
    } else {
      EXPECT_TRUE(snap.online_browser_ids.empty()) << c.name;
      EXPECT_FALSE(snap.browser_presence_observed_at.has_value()) << c.name;
    }
    EXPECT_EQ(snap.phase, c.phase) << c.name;
  }
}

// The snapshot has to read the clock after it gets the lock. If it read the clock first, say at T,
// and the report were stamped at T + 30 ms while it waited, the age would be -30 and a fresh
// report would be hidden.
TEST(RelayStatusSnapshot, AReportRecordedWhileTheSnapshotWaitsForTheLockIsNotFromTheFuture) {
  auto state = fresh_app_state();
  std::atomic<bool> asking{false};
  RelaySnapshot snap;
  std::thread reader;
  {
    std::unique_lock<std::mutex> runtime(state->runtime_mutex);
    state->runtime.generation = 1;
    state->runtime.phase = RelayPhase::connected;
    // Started while this thread holds the lock, so the snapshot cannot be finished before the
    // report is in place.
    reader = std::thread([&] {
      asking = true;
      snap = relay_status_snapshot(*state);
    });
    while (!asking.load()) std::this_thread::yield();
    // Gives the reader time to block on the lock; the outcome must not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    state->runtime.browser_presence = BrowserPresence{{"web_a"}, 1, unix_millis_now()};
  }
  // The reader writes snap without a lock, so it may be read only after the join.
  reader.join();
  EXPECT_EQ(snap.online_browser_ids, std::vector<std::string>{"web_a"});
  EXPECT_TRUE(snap.browser_presence_observed_at.has_value());
}

TEST(RelayStatusSnapshot, NoReportMeansNoPresence) {
  auto state = fresh_app_state();
  {
    std::lock_guard<std::mutex> g(state->runtime_mutex);
    // Connected, so that the absent report is the only reason for showing no presence.
    state->runtime.phase = RelayPhase::connected;
  }
  const RelaySnapshot snap = relay_status_snapshot_at(*state, kNow);
  EXPECT_TRUE(snap.online_browser_ids.empty());
  EXPECT_FALSE(snap.browser_presence_observed_at.has_value());
}

TEST(RelayStatusSnapshot, FileAccessLimitedIsTheRunFlagOrTheProbeFlag) {
  const struct {
    // The run flag belongs to the run record and needs its mutex; the probe flag is an atomic on
    // the state. Either one is enough.
    bool run, probe, expected;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
  for (const auto& c : cases) {
    auto state = fresh_app_state();
    state->file_access_limited.store(c.probe);
    {
      std::lock_guard<std::mutex> g(state->runtime_mutex);
      state->runtime.file_access_limited = c.run;
    }
    EXPECT_EQ(relay_status_snapshot(*state).file_access_limited, c.expected)
        << "run " << c.run << " probe " << c.probe;
  }
}

TEST(RelayStatusSnapshot, CopiesTheRunRecordAndAFullLogOldestFirst) {
  auto state = fresh_app_state();
  {
    std::lock_guard<std::mutex> g(state->runtime_mutex);
    state->runtime.phase = RelayPhase::error;
    state->runtime.pid = 4242;
    state->runtime.started_at = "2026-01-02T03:04:05.123+00:00";
    state->runtime.last_error = "quellora:relay_exited";
  }
  const std::string codes[] = {"quellora:relay_started", "quellora:relay_stopped"};
  // Five more than the log holds, so indices 0 to 4 are pushed out and 5 to 84 remain.
  for (int i = 0; i < 85; ++i) push_log(*state, LogLevel::info, codes[i % 2]);
  const RelaySnapshot snap = relay_status_snapshot(*state);
  EXPECT_EQ(snap.phase, RelayPhase::error);
  EXPECT_EQ(snap.pid, 4242u);
  EXPECT_EQ(snap.started_at, "2026-01-02T03:04:05.123+00:00");
  EXPECT_EQ(snap.last_error, "quellora:relay_exited");
  ASSERT_EQ(snap.logs.size(), 80u);
  // Entries 6..85 survive: the oldest kept is push #6 (index 5).
  EXPECT_EQ(snap.logs.front().message, codes[5 % 2]);
  EXPECT_EQ(snap.logs.back().message, codes[84 % 2]);
  // The snapshot is a copy: later pushes do not reach it.
  push_log(*state, LogLevel::error, "quellora:unknown");
  EXPECT_EQ(snap.logs.back().message, codes[84 % 2]);
}

TEST(RelaySnapshotJson, RelayNeverStartedIsWrittenExactly) {
  auto state = fresh_app_state();
  state->file_access_limited.store(true);
  {
    std::lock_guard<std::mutex> g(state->logs_mutex);
    // Pushed straight into the log because push_log would stamp the current time, and the text
    // below needs fixed ones.
    state->logs.push(LogEntry{"2026-12-16T10:00:00+00:00", LogLevel::error, "quellora:unknown"});
    state->logs.push(
        LogEntry{"2026-12-16T10:00:01.5+00:00", LogLevel::info, "quellora:relay_starting"});
  }
  EXPECT_EQ(
      relay_snapshot_json(relay_status_snapshot(*state)),
      R"({"online_browser_ids":[],"browser_presence_observed_at":null,"phase":"stopped",)"
      R"("pid":null,"started_at":null,"last_error":null,"logs":[)"
      R"({"at":"2026-12-16T10:00:00+00:00","level":"error","message":"quellora:unknown"},)"
      R"({"at":"2026-12-16T10:00:01.5+00:00","level":"info","message":"quellora:relay_starting"}],)"
      R"("file_access_limited":true})");
}

TEST(RelaySnapshotJson, WritesEveryMemberOfARunningRelay) {
  RelaySnapshot snap;
  // The quote inside the second id must come out escaped, or the JSON would break.
  snap.online_browser_ids = {"web_1", "web_\"2"};
  snap.browser_presence_observed_at = kNow;
  snap.phase = RelayPhase::connected;
  // The largest 32-bit unsigned value; written through a signed type it would come out as -1.
  snap.pid = 4294967295u;
  snap.started_at = "2026-12-16T10:00:00+00:00";
  snap.last_error = "quellora:relay_reconnecting";
  EXPECT_EQ(
      relay_snapshot_json(snap),
      R"({"online_browser_ids":["web_1","web_\"2"],"browser_presence_observed_at":1700000000000,)"
      R"("phase":"connected","pid":4294967295,"started_at":"2026-12-16T10:00:00+00:00",)"
      R"("last_error":"quellora:relay_reconnecting","logs":[],"file_access_limited":false})");
}

TEST(EmitRelayStatus, SendsTheSnapshotAsRelayStatusAndPassesAFailureBack) {
  auto state = fresh_app_state();
  testing::FakePageEvents app;
  ASSERT_TRUE(emit_relay_status(app, relay_status_snapshot(*state)).ok());
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "relay-status");
  // Nothing changed the state in between, so a second snapshot gives the same text.
  EXPECT_EQ(events[0].payload_json, relay_snapshot_json(relay_status_snapshot(*state)));

  // The text is no listed code, which shows that the error comes back as it was given and is not
  // replaced.
  app.fail_emit_event(Error{"emit refused"});
  auto failed = emit_relay_status(app, relay_status_snapshot(*state));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_text(), "emit refused");
}

}  // namespace
}  // namespace quellora
