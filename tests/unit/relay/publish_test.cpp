/*
 * Exercises how the Relay's runtime state reaches the tray and the "relay-status" event, with a
 * fake sink recording both. The direct path sets the phase and pid under the runtime mutex,
 * publishes once, then compares events, log messages and tray refreshes. The coalesced path calls
 * request repeatedly while a first tray refresh is held, and checks that the later changes end in
 * one more publication. There wait_idle has to come before the sink is read.
 */
#include "relay/publish_relay_state.h"

#include "relay/coalesced_publication.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/state/app_state.h"
#include "core/state/relay_snapshot.h"
#include "support/fake_state_sink.h"

namespace quellora::testing {
namespace {

struct PublishCase {
  const char* name;
  std::optional<Error> tray_error;
  std::optional<Error> emit_error;
  // Number of "relay-status" events the sink must hold afterwards: a failed tray refresh gives two
  // events and one log entry, a failed emission gives none and logs nothing.
  std::size_t events;
  std::vector<std::string> logs;
};

TEST(PublishRelayState, RefreshesTheTrayAndSendsTheStatusRetryingAFailedRefreshOnce) {
  const std::vector<PublishCase> cases = {
      {"all well", std::nullopt, std::nullopt, 1, {}},
      {"tray refresh fails",
       Error{"quellora:language_failed"},
       std::nullopt,
       2,
       {"quellora:language_failed"}},
      {"emission fails", std::nullopt, Error{"no window"}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
    FakeStateSink app;
    {
      // The inner block ends the lock before publishing; std::mutex is not recursive, so holding
      // it across a call that locks it again would deadlock.
      std::lock_guard<std::mutex> lock(state->runtime_mutex);
      state->runtime.phase = RelayPhase::connected;
      state->runtime.pid = 99;
    }
    app.fail_refresh_tray(c.tray_error);
    app.fail_emit_event(c.emit_error);
    publish_relay_state(app, *state);
    const auto sent = app.events_named("relay-status");
    ASSERT_EQ(sent.size(), c.events);
    for (const auto& e : sent) {
      const auto j = nlohmann::json::parse(e.payload_json);
      EXPECT_EQ(j["phase"], "connected");
      EXPECT_EQ(j["pid"], 99);
    }
    std::vector<std::string> logs;
    for (const auto& e : relay_status_snapshot(*state).logs) logs.push_back(e.message);
    EXPECT_EQ(logs, c.logs);
    // Refreshes are counted only where no tray error was injected, so a failed emission must still
    // leave exactly one refresh.
    if (!c.tray_error) {
      ASSERT_EQ(app.tray_refreshes().size(), 1u);
      EXPECT_EQ(app.tray_refreshes()[0].phase, RelayPhase::connected);
    }
  }
}

void set_phase(AppState& state, RelayPhase phase) {
  std::lock_guard<std::mutex> lock(state.runtime_mutex);
  state.runtime.phase = phase;
}

TEST(CoalescedPublication, ChangesFasterThanTheTrayFoldIntoOnePublicationOfTheLastState) {
  auto state = std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
  FakeStateSink app;
  auto publication = std::make_shared<CoalescedPublication>();
  // The first tray refresh is held until a thousand changes have come meanwhile.
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, released = false;
  // The hook captures the locals by reference and blocks the refreshing thread. Waiting gives the
  // mutex up, which lets the test set released; the flag also covers a notify that comes before
  // the wait, and lets the second refresh through at once.
  app.set_on_refresh_tray([&] {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  set_phase(*state, RelayPhase::starting);
  // This call has to return while the refresh is blocked: the same thread later sets released, so
  // a refresh run inside the call would hang the test.
  publication->request(app, state);
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return entered; });
  }
  for (int i = 0; i < 1000; ++i) {
    set_phase(*state, i % 2 == 0 ? RelayPhase::connected : RelayPhase::starting);
    publication->request(app, state);
  }
  set_phase(*state, RelayPhase::error);
  // The last request asks for the event only, yet a second refresh is expected below: folding must
  // not lose the tray refresh that the thousand earlier requests asked for.
  publication->request(app, state, false);
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  cv.notify_all();
  // Waits until the publications are done, so the counts are final and the hook no longer uses the
  // local mutex and condition variable.
  publication->wait_idle();
  // The held pass, then one for everything that came meanwhile, showing the last state.
  const auto refreshes = app.tray_refreshes();
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[0].phase, RelayPhase::starting);
  EXPECT_EQ(refreshes[1].phase, RelayPhase::error);
  const auto sent = app.events_named("relay-status");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent[1].payload_json)["phase"], "error");
}

TEST(CoalescedPublication, AnEventOnlyRequestLeavesTheTrayAlone) {
  auto state = std::make_shared<AppState>(RelayConfig{}, kUiLanguageEnglish);
  FakeStateSink app;
  auto publication = std::make_shared<CoalescedPublication>();
  publication->request(app, state, false);
  publication->wait_idle();
  EXPECT_TRUE(app.tray_refreshes().empty());
  EXPECT_EQ(app.events_named("relay-status").size(), 1u);
}

}  // namespace
}  // namespace quellora::testing
