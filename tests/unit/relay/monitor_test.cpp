/*
 * Feeds a relay monitor single output events and checks what each does to the run's phase and last
 * error, the lifecycle records, the log messages and the status events. Standard error lines are
 * classified and recorded, standard output lines carry connection, presence and key answers, and
 * an end event decides between a restart and a final stop. The monitor is built for generation 1,
 * and much of its behaviour depends on the shared runtime still having that generation and a
 * suitable phase, so tests set the phase before feeding a line.
 */
#include <signal.h>

#include "monitor_harness.h"

namespace quellora::testing {
namespace {

// TEST_F takes the suite name from the class, so this gives the tests their own name while the
// setup stays in the harness.
class Monitor : public MonitorHarness {};

// The limit is counted per class. Of ten network lines, the first eight are recorded, the ninth
// gives the limit record and the tenth gives nothing.
TEST_F(Monitor, EachClassWritesEightRecordsThenOneLimitRecord) {
  for (int i = 0; i < 10; ++i) err("quellora:fatal:network");
  // Trimming leaves an empty line, which counts as unclassified. Its count starts from zero
  // although the network class is already full, and nine lines are just enough to reach the limit
  // record.
  for (int i = 0; i < 9; ++i) err("  \r");
  std::vector<std::string> expected(8, "fatal_network");
  expected.push_back("stderr_limit_reached");
  for (int i = 0; i < 8; ++i) expected.push_back("stderr_unclassified");
  expected.push_back("stderr_limit_reached");
  EXPECT_EQ(events(), expected);
  const auto r = records().front();
  EXPECT_EQ(r["generation"], 1);
  EXPECT_EQ(r["relay_pid"], 4242);
  EXPECT_TRUE(r["elapsed_ms"].is_number_unsigned());
  EXPECT_TRUE(r["exit_code"].is_null());
}

TEST_F(Monitor, ReconnectingLinesSetThePhaseByTheirWords) {
  struct Case {
    std::string line;
    RelayPhase phase;
    const char* error;
    const char* event;
  };
  // An unauthorized reason puts the run in error, any other reason in starting. "code 4010"
  // contains the digits 401 but not as a whole number, so it counts as an ordinary reconnection.
  const std::vector<Case> cases = {
      {"Quellora Relay reconnecting: HTTP 401", RelayPhase::error, "quellora:relay_unauthorized",
       "relay_reconnecting"},
      {"Quellora Relay reconnecting: unauthorized", RelayPhase::error,
       "quellora:relay_unauthorized", "relay_reconnecting"},
      {"Quellora Relay reconnecting: code 4010", RelayPhase::starting,
       "quellora:relay_reconnecting", "relay_reconnecting"},
      {"Quellora Relay reconnecting: fetch failed", RelayPhase::starting,
       "quellora:relay_reconnecting", "relay_reconnecting"},
      // Text before the marker: classified by the substring rules, still a reconnection.
      {"warn Quellora Relay reconnecting: later", RelayPhase::starting,
       "quellora:relay_reconnecting", "stderr_unclassified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The line before left the phase at error or starting, so each case begins from connected
    // again. This writes the state directly and sends no status event, which keeps the count taken
    // next exact.
    set_phase(RelayPhase::connected);
    const std::size_t before = status_events();
    err(c.line);
    EXPECT_EQ(runtime_copy().phase, c.phase);
    EXPECT_EQ(runtime_copy().last_error, c.error);
    EXPECT_EQ(logs().back(), c.error);
    EXPECT_EQ(events().back(), c.event);
    EXPECT_EQ(status_events(), before + 1);
  }
}

// Even a 401 must not turn a requested stop into an error: the record is written, but phase, last
// error and status stay as they were.
TEST_F(Monitor, AReconnectingLineWhileStoppingIsOnlyRecorded) {
  set_phase(RelayPhase::stopping);
  err("Quellora Relay reconnecting: HTTP 401");
  EXPECT_EQ(runtime_copy().phase, RelayPhase::stopping);
  EXPECT_FALSE(runtime_copy().last_error);
  EXPECT_EQ(status_events(), 0u);
  EXPECT_EQ(events(), std::vector<std::string>{"relay_reconnecting"});
}

TEST_F(Monitor, ConnectedLinesConnectAndTimeTheStartAndReconnects) {
  std::vector<std::pair<std::string, std::uint64_t>> timings;
  set_relay_performance_sinks({nullptr, [&](AppHandle&, std::uint64_t gen, std::uint32_t pid,
                                            std::string_view kind, std::uint64_t ms) {
                                 EXPECT_EQ(gen, 1u);
                                 EXPECT_EQ(pid, 4242u);
                                 timings.emplace_back(std::string(kind), ms);
                               }});
  // The marker is found behind other text and before a carriage return. The run is still starting,
  // so this first connection is timed as "startup".
  out("[relay] Relay connected to https://quellora.app\r");
  EXPECT_EQ(runtime_copy().phase, RelayPhase::connected);
  // Still connected to the same service: no timing, and nothing to show or record.
  const std::size_t refreshes = app->tray_refresh_attempts();
  out("Relay reconnected");
  out("Relay connected to https://quellora.app");
  EXPECT_EQ(app->tray_refresh_attempts(), refreshes);
  // Both lines are recorded, but they belong to one interruption, so the connection after them
  // gives a single "reconnect" timing.
  err("Quellora Relay reconnecting: network");
  err("Quellora Relay reconnecting: network");
  out("Relay reconnected");
  // The sink refers to the local list above and is not tied to this monitor, so it is cleared
  // before the assertion below, which could leave the test early.
  set_relay_performance_sinks({});
  ASSERT_EQ(timings.size(), 2u);
  EXPECT_EQ(timings[0].first, "startup");
  EXPECT_EQ(timings[1].first, "reconnect");
  EXPECT_EQ(runtime_copy().phase, RelayPhase::connected);
  EXPECT_FALSE(runtime_copy().last_error);
  EXPECT_EQ(events(), (std::vector<std::string>{"connected", "relay_reconnecting",
                                                "relay_reconnecting", "connected"}));
}

TEST_F(Monitor, StandardOutputForms) {
  std::vector<std::string> perf;
  set_relay_performance_sinks({[&](AppHandle&, std::uint64_t, std::uint32_t,
                                   std::string_view text) { perf.emplace_back(text); },
                               nullptr});
  const std::string prefix = "quellora:performance:";
  // The limit of 4096 bytes covers the prefix too. The prefix has 21 bytes, so 4075 are left for
  // the text, and only that text reaches the sink.
  const std::string fits = prefix + std::string(4096 - prefix.size(), 'x');
  out(fits);
  // Too long: dropped, and not read as a connected line either.
  out(prefix + "Relay connected to x" + std::string(4097 - prefix.size() - 20, 'y'));
  set_relay_performance_sinks({});
  ASSERT_EQ(perf.size(), 1u);
  EXPECT_EQ(perf[0].size(), 4096 - prefix.size());
  EXPECT_EQ(runtime_copy().phase, RelayPhase::starting);

  out("quellora:startup_phase:agents");
  // A phase name that is not in the known set leaves no record, so only the agents line shows up
  // below.
  out("quellora:startup_phase:bootstrap");
  EXPECT_EQ(events(), std::vector<std::string>{"phase_agents"});

  out("Quellora file access limited");
  EXPECT_TRUE(runtime_copy().file_access_limited);
  // The status snapshot must show the same flag as the runtime it is made from.
  EXPECT_TRUE(relay_status_snapshot(*state).file_access_limited);
  out("Quellora file access recovered");
  EXPECT_FALSE(runtime_copy().file_access_limited);

  out("Quellora Relay sync recovered");
  EXPECT_EQ(logs().back(), "quellora:relay_sync_recovered");
  err("Quellora Relay sync warning: slow");
  EXPECT_EQ(logs().back(), "quellora:relay_sync_degraded");
  out("anything else");
  // Neither the sync lines nor unknown text counts as a connection, so the run is still starting.
  EXPECT_EQ(runtime_copy().phase, RelayPhase::starting);
}

TEST_F(Monitor, PresenceIsRecordedForTheCurrentRunAndSentWithoutATrayRefresh) {
  // Presence is accepted here although the run is only starting, and it is stored with the
  // generation it belongs to.
  out(R"(quellora:browser_presence:["web_a","web_b"])");
  auto rt = runtime_copy();
  ASSERT_TRUE(rt.browser_presence);
  EXPECT_EQ(rt.browser_presence->online_browser_ids, (std::vector<std::string>{"web_a", "web_b"}));
  EXPECT_EQ(rt.browser_presence->run_generation, 1u);
  EXPECT_EQ(status_events(), 1u);
  EXPECT_TRUE(app->tray_refreshes().empty());

  // An id of 161 characters is one too long, and the next line has an id with a dot. Either fault
  // rejects the list as a whole: the two earlier ids stay and no status event is sent.
  out("quellora:browser_presence:[\"" + std::string(161, 'a') + "\"]");
  out(R"(quellora:browser_presence:["a.b"])");
  EXPECT_EQ(runtime_copy().browser_presence->online_browser_ids.size(), 2u);
  EXPECT_EQ(status_events(), 1u);

  // An empty list is a valid answer, unlike the rejected ones, and replaces the earlier ids.
  out("quellora:browser_presence:[]");
  EXPECT_TRUE(runtime_copy().browser_presence->online_browser_ids.empty());

  set_phase(RelayPhase::error);
  // In the error phase the list is ignored, so the empty one from before remains.
  out(R"(quellora:browser_presence:["web_c"])");
  EXPECT_TRUE(runtime_copy().browser_presence->online_browser_ids.empty());
}

TEST_F(Monitor, KeyAcknowledgementsFillOnlyThePendingRequest) {
  struct Case {
    const char* pending;
    std::string line;
    std::optional<bool> ack;
  };
  const std::vector<Case> cases = {
      {"1-7", "quellora:browser_key:1-7:ok", true},
      {"1-7", "quellora:browser_key:1-7:error", false},
      {"1-7", "quellora:browser_key:1-7:OK", std::nullopt},
      {"1-7", "quellora:browser_key:1-7", std::nullopt},
      {"1-7", "quellora:browser_key:1-8:ok", std::nullopt},
      {"a:b", "quellora:browser_key:a:b:ok", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    {
      std::lock_guard<std::mutex> lock(state->runtime_mutex);
      // Each case starts with an unanswered request, so an answer from the case before cannot pass
      // for a new one.
      state->runtime.pending_key_ack = PendingKeyAck{c.pending, std::nullopt};
    }
    out(c.line);
    // Only an answer for the pending id with the exact word ok or error is stored. The id "a:b"
    // works because the split is made at the last colon.
    EXPECT_EQ(runtime_copy().pending_key_ack.ack_state, c.ack);
  }
  EXPECT_EQ(status_events(), 0u);
  EXPECT_TRUE(logs().empty());
}

TEST_F(Monitor, AnOutputErrorFailsTheRunAndReadingGoesOn) {
  // True means that reading goes on: an output error marks the run as failed but is not its last
  // event, and a later connection line can still bring it back to connected.
  EXPECT_TRUE(monitor->handle({OutputEvent::Kind::error, "boom", {}, {}}));
  EXPECT_EQ(runtime_copy().phase, RelayPhase::error);
  EXPECT_EQ(runtime_copy().last_error, "quellora:relay_start_failed");
  out("Relay connected to x");
  EXPECT_EQ(runtime_copy().phase, RelayPhase::connected);
  // The stream closes without an exit having been reported. That ends the reading and leaves the
  // run in error even though it was connected.
  EXPECT_FALSE(monitor->handle({OutputEvent::Kind::end, {}, {}, {}}));
  EXPECT_EQ(runtime_copy().phase, RelayPhase::error);
  EXPECT_EQ(events(), (std::vector<std::string>{"process_observer_error", "connected",
                                                "process_stream_closed"}));
}

// One way for the process to end: the lines it wrote before, an optional change to the state, and
// whether a restart is expected.
struct ExitCase {
  const char* name;
  std::vector<std::string> stderr_lines;
  // May be empty; the loop tests it before calling.
  std::function<void(AppState&)> arrange;
  bool restart;
};

TEST_F(Monitor, AnUnexpectedExitIsRestartedOnlyWhenNothingForbidsIt) {
  // Declared outside the cases so that the token taken in one of them is still held when the exit
  // is handled.
  std::optional<Result<SettingsSaveToken>> guard;
  // The event class decides, not the cause: the exact line for a full disk gives fatal_disk_full
  // and still allows a restart, while ENOSPC in free text gives stderr_disk_full and forbids it.
  const std::vector<ExitCase> cases = {
      {"plain exit", {}, nullptr, true},
      {"fatal disk full still allows", {"quellora:fatal:disk_full"}, nullptr, true},
      {"disk full forbids", {"write ENOSPC"}, nullptr, false},
      {"permission denied forbids", {"EACCES"}, nullptr, false},
      {"timed out local state forbids",
       {"Quellora Relay startup timed out: local_state"},
       nullptr,
       false},
      {"unauthorized cause forbids",
       {"Quellora Relay startup cause: unauthorized"},
       nullptr,
       false},
      // Forbidden even past the record limit of its class.
      {"hundredth disk full forbids", std::vector<std::string>(100, "ENOSPC"), nullptr, false},
      {"settings guard held",
       {},
       [&](AppState& s) { guard.emplace(s.begin_settings_save()); },
       false},
      {"quitting", {}, [](AppState& s) { s.stop_in_flight.store(true); }, false},
      {"stopped for exit", {}, [](AppState& s) { s.relay_stopped.store(true); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the token back while the state it was taken from still exists; SetUp then replaces
    // that state.
    guard.reset();
    SetUp();
    if (c.arrange) c.arrange(*state);
    for (const auto& line : c.stderr_lines) err(line);
    // False in both outcomes: this monitor is finished even when a restart follows, as it serves
    // only the old generation.
    EXPECT_FALSE(terminated(1));
    const auto rt = runtime_copy();
    EXPECT_FALSE(rt.pid);
    EXPECT_FALSE(rt.child);
    const auto names = events();
    if (c.restart) {
      // A scheduled restart already moves the run to generation 2 and clears the process id, with
      // the start itself waiting as one blocking job. The restart record carries the new
      // generation.
      EXPECT_EQ(rt.phase, RelayPhase::starting);
      EXPECT_EQ(rt.last_error, "quellora:relay_reconnecting");
      EXPECT_EQ(rt.generation, 2u);
      EXPECT_TRUE(rt.started_at);
      EXPECT_EQ(app->pending_blocking_count(), 1u);
      EXPECT_EQ(names.back(), "automatic_restart_scheduled");
      EXPECT_EQ(records().back()["generation"], 2);
    } else {
      EXPECT_EQ(rt.phase, RelayPhase::error);
      EXPECT_EQ(rt.last_error, "quellora:relay_exited");
      EXPECT_EQ(rt.generation, 1u);
      EXPECT_EQ(app->pending_blocking_count(), 0u);
      EXPECT_EQ(names.back(), "automatic_restart_stopped");
      EXPECT_EQ(records().back()["generation"], 1);
    }
    // The exit is recorded just before the decision. With a hundred ENOSPC lines there are eight
    // records and one limit record, so the exit is at index 9 and the decision at index 10.
    EXPECT_EQ(names[names.size() - 2], "terminated_unexpected");
    EXPECT_EQ(records()[names.size() - 2]["exit_code"], 1);
    // The exit is logged in both outcomes, even where the last error already speaks of
    // reconnecting.
    EXPECT_EQ(logs().back(), "quellora:relay_exited");
    // The folder outlives SetUp, so without this the next case would also read these records.
    std::filesystem::remove(dir.path() / std::string(kLifecycleFileName));
  }
}

TEST_F(Monitor, AnEndAfterAStopIsARequestedEnd) {
  set_phase(RelayPhase::stopping);
  // A process ended by a signal has no exit code, so the record holds null for the code and the
  // number for the signal.
  EXPECT_FALSE(terminated(std::nullopt, SIGTERM));
  const auto rt = runtime_copy();
  EXPECT_EQ(rt.phase, RelayPhase::stopped);
  EXPECT_FALSE(rt.last_error);
  EXPECT_FALSE(rt.pid);
  EXPECT_EQ(events(), std::vector<std::string>{"terminated_requested"});
  EXPECT_TRUE(records()[0]["exit_code"].is_null());
  EXPECT_EQ(records()[0]["signal"], SIGTERM);
  EXPECT_EQ(status_events(), 1u);
  EXPECT_TRUE(logs().empty());
}

TEST_F(Monitor, AnEndOfAnOlderRunChangesNothing) {
  {
    std::lock_guard<std::mutex> lock(state->runtime_mutex);
    // Only the state moves on; the monitor still belongs to generation 1 and is now out of date.
    state->runtime.generation = 2;
  }
  out("Relay connected to x");
  EXPECT_FALSE(terminated(0));
  const auto rt = runtime_copy();
  EXPECT_EQ(rt.phase, RelayPhase::starting);
  // The process id in the state belongs to the newer run, so an older run's end must not clear it.
  // The connection line left no record either; only the stale end did.
  EXPECT_EQ(rt.pid, 4242u);
  EXPECT_EQ(events(), std::vector<std::string>{"terminated_stale_generation"});
  EXPECT_EQ(status_events(), 0u);
}

}  // namespace
}  // namespace quellora::testing
