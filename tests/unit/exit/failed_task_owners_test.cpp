// What a task holds ends with it, however the task ends. Each owner's task is run as the pool
// runs it (the last stop catches what the task lets out), with an exception thrown inside it
// as a library throws one; the owner must then do its work again, where before one such
// exception left it stuck for good.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "core/state/bootstrap.h"
#include "integration/relay/relay_fixture.h"
#include "relay/coalesced_publication.h"
#include "relay/relay_launch.h"
#include "shell/exit/exit_hooks.h"
#include "shell/exit/run_events.h"
#include "shell/window/main_window_events.h"
#include "support/expected_task_failures.h"
#include "unit/tray/tray_test_app.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;

// Throws, as a strict JSON dump of a text that is not UTF-8 does, while `due` is above zero;
// each throw counts it down.
void throw_if_due(std::atomic<int>& due) {
  int left = due.load();
  while (left > 0 && !due.compare_exchange_weak(left, left - 1)) {
  }
  if (left > 0) (void)nlohmann::json(std::string("caf\xe9")).dump();
}

// A host whose exit requests, hand-overs to the pool, tray refreshes (those showing one phase
// only, when one is named) and relabels can be made to throw.
class FailingHost : public testing::TrayTestApp {
 public:
  using TrayTestApp::TrayTestApp;

  std::atomic<int> refreshes_to_fail{0};
  std::atomic<int> failing_phase{-1};  // a RelayPhase, or any
  // Only refreshes made on this thread fail, when one is named: the Relay's monitor publishes
  // on its own and may show the same phase at the same moment.
  std::atomic<std::thread::id> failing_thread{};
  std::atomic<int> relabels_to_fail{0};
  std::atomic<int> exits_to_fail{0};
  std::atomic<int> hand_overs_to_fail{0};

  void request_exit(int code) override {
    throw_if_due(exits_to_fail);
    TrayTestApp::request_exit(code);
  }
  void spawn_blocking(std::function<void()> task) override {
    throw_if_due(hand_overs_to_fail);
    TrayTestApp::spawn_blocking(std::move(task));
  }

  Status refresh_tray(AppState& state, RelayPhase phase) override {
    const std::thread::id only_on = failing_thread.load();
    if ((failing_phase < 0 || failing_phase == static_cast<int>(phase)) &&
        (only_on == std::thread::id{} || only_on == std::this_thread::get_id()))
      throw_if_due(refreshes_to_fail);
    return FakeTrayRefresher::refresh_tray(state, phase);
  }
  Status apply_ui_language(AppState& state, UiLanguage language) override {
    throw_if_due(relabels_to_fail);
    return FakeTrayRefresher::apply_ui_language(state, language);
  }

  std::size_t relabels() const {
    std::size_t n = 0;
    for (const auto& r : tray_refreshes()) n += r.kind == testing::TrayRefreshKind::language;
    return n;
  }
};

class FailedTask;

struct Owner {
  const char* name;
  void (*fail)(FailedTask&);  // runs the owner's task with an exception thrown inside
  void (*then)(FailedTask&);  // the owner's next use, which must go through
};

class FailedTask : public testing::RelayFixture, public ::testing::WithParamInterface<Owner> {
 public:
  using RelayFixture::invocation_count;
  using RelayFixture::phase;
  using RelayFixture::script;
  using RelayFixture::snap;

  void SetUp() override {
    RelayFixture::SetUp();
    host = use_host(std::make_unique<FailingHost>(state));
    ExitHooks stop = exit_hooks();
    stop.stop_relay_for_exit = [this, real = stop.stop_relay_for_exit](AppHandle& a, AppState& s) {
      throw_if_due(stops_to_fail);
      return real(a, s);
    };
    hooks.emplace(std::move(stop));
    // The reload reads the settings file here (the first reading writes the defaults).
    ::setenv("TAMBRIX_CONFIG_PATH", (home / "config.json").c_str(), 1);
    set_before_spawn_hook_for_testing([this](std::uint64_t generation) {
      if (generation == failing_launch.load()) throw_if_due(launches_to_fail);
    });
  }
  void TearDown() override {
    set_before_spawn_hook_for_testing({});
    ::unsetenv("TAMBRIX_CONFIG_PATH");
    publication.wait_idle();
    RelayFixture::TearDown();
    hooks.reset();
  }

  std::uint32_t start_relay() {
    script("out Relay connected to x\ntouch ready\n");
    EXPECT_TRUE(ensure_relay_running(*app, state, false).ok());
    EXPECT_TRUE(testing::wait_until([&] { return exists("ready"); }));
    EXPECT_TRUE(wait_phase(RelayPhase::connected));
    return snap().pid.value_or(0);
  }

  // Runs `task` on the blocking pool and waits for it.
  void on_pool(std::function<void()> task) {
    host->spawn_blocking(std::move(task));
    host->join_blocking_threads();
  }

  static RunEvent exit_request() {
    RunEvent e;
    e.kind = RunEvent::Kind::ExitRequested;
    return e;
  }

  // After a failed stop for exit: the host runs on, both quit flags clear, the failure
  // reported; and the Relay still runs.
  void expect_failed_stop_for_exit() {
    EXPECT_FALSE(state->stop_in_flight.load());
    EXPECT_FALSE(state->relay_stopped.load());
    EXPECT_TRUE(host->exits().empty());
    EXPECT_THAT(log_messages(), ::testing::Contains("quellora:relay_stop_failed"));
    EXPECT_EQ(phase(), RelayPhase::connected);
  }
  // After a stop for exit that went through: the Relay gone, the exit asked for once.
  void expect_left() {
    EXPECT_EQ(host->exits(), std::vector<int>{0});
    EXPECT_TRUE(state->relay_stopped.load());
    EXPECT_TRUE(testing::wait_until(
        [&] { return !testing::process_running(static_cast<int>(relay_pid)); }));
  }

  FailingHost* host = nullptr;
  std::optional<ScopedExitHooks> hooks;
  std::atomic<int> stops_to_fail{0};
  std::atomic<int> launches_to_fail{0};
  std::atomic<std::uint64_t> failing_launch{0};
  CoalescedPublication publication;
  std::uint32_t relay_pid = 0;
};

const Owner kOwners[] = {
    {"TheQuitItemAndItsShortcut",
     [](FailedTask& t) {
       t.relay_pid = t.start_relay();
       t.stops_to_fail = 1;
       on_quit_shortcut(*t.host);  // the tray's quit item, on the blocking pool
       t.host->join_blocking_threads();
       t.expect_failed_stop_for_exit();
     },
     [](FailedTask& t) {
       on_quit_shortcut(*t.host);
       t.host->join_blocking_threads();
       t.expect_left();
     }},
    {"AnExitSignal",
     [](FailedTask& t) {
       t.relay_pid = t.start_relay();
       t.stops_to_fail = 1;
       RunEvent request = FailedTask::exit_request();  // what SIGTERM and Ctrl-C ask for
       on_run_event(*t.host, request);
       EXPECT_TRUE(request.exit_prevented);
       t.host->join_blocking_threads();
       t.expect_failed_stop_for_exit();
     },
     [](FailedTask& t) {
       RunEvent request = FailedTask::exit_request();
       on_run_event(*t.host, request);
       t.host->join_blocking_threads();
       t.expect_left();
     }},
    {"AnExitSignalsHandOverToThePool",
     [](FailedTask& t) {
       t.relay_pid = t.start_relay();
       t.host->hand_overs_to_fail = 1;
       // The request reaches the handler on the main thread, which hands the stop over.
       t.host->post_to_main_thread([&t] {
         RunEvent request = FailedTask::exit_request();
         on_run_event(*t.host, request);
       });
       EXPECT_FALSE(t.state->stop_in_flight.load());
       EXPECT_FALSE(t.state->relay_stopped.load());
     },
     [](FailedTask& t) {
       RunEvent request = FailedTask::exit_request();
       on_run_event(*t.host, request);
       t.host->join_blocking_threads();
       t.expect_left();
     }},
    {"TheExitAQuitAsksFor",
     [](FailedTask& t) {
       t.relay_pid = t.start_relay();
       t.host->exits_to_fail = 1;
       on_quit_shortcut(*t.host);
       t.host->join_blocking_threads();
       // The Relay is stopped, but nothing is leaving: a later quit must be able to ask again.
       EXPECT_FALSE(t.state->stop_in_flight.load());
       EXPECT_FALSE(t.state->relay_stopped.load());
       EXPECT_TRUE(t.host->exits().empty());
     },
     [](FailedTask& t) {
       on_quit_shortcut(*t.host);
       t.host->join_blocking_threads();
       t.expect_left();
     }},
    {"ARelabelPass",
     [](FailedTask& t) {
       t.host->relabels_to_fail = 1;
       auto reloaded = reload_local_state_relabelling_later(*t.host, *t.host, t.state);
       ASSERT_TRUE(reloaded.ok()) << reloaded.error_text();
       t.host->join_blocking_threads();
       EXPECT_EQ(t.host->relabels(), 0u);
     },
     [](FailedTask& t) {
       ASSERT_TRUE(reload_local_state_relabelling_later(*t.host, *t.host, t.state).ok());
       t.host->join_blocking_threads();
       EXPECT_EQ(t.host->relabels(), 1u);
     }},
    {"ARelayStatusPublication",
     [](FailedTask& t) {
       t.host->refreshes_to_fail = 1;
       t.publication.request(*t.host, t.state);
       t.publication.wait_idle();
       EXPECT_TRUE(t.host->tray_refreshes().empty());
     },
     [](FailedTask& t) {
       t.publication.request(*t.host, t.state);
       t.publication.wait_idle();
       EXPECT_EQ(t.host->tray_refreshes().size(), 1u);
     }},
    {"ACommandsRelayStop",
     [](FailedTask& t) {
       t.relay_pid = t.start_relay();
       // Its first publication, once it has taken the run out of the record.
       t.host->failing_phase = static_cast<int>(RelayPhase::stopping);
       t.host->refreshes_to_fail = 1;
       t.on_pool([&t] {
         t.host->failing_thread = std::this_thread::get_id();
         (void)stop_relay_process(*t.host, *t.state);
       });
       // A failed stop, which the next stop retries through the handle it kept.
       EXPECT_EQ(t.phase(), RelayPhase::error);
       EXPECT_EQ(t.snap().last_error, "quellora:relay_stop_failed");
     },
     [](FailedTask& t) {
       auto stopped = stop_relay_process(*t.host, *t.state);
       ASSERT_TRUE(stopped.ok()) << stopped.error_text();
       EXPECT_EQ(stopped->phase, RelayPhase::stopped);
       EXPECT_TRUE(testing::wait_until(
           [&] { return !testing::process_running(static_cast<int>(t.relay_pid)); }));
     }},
    {"ARelayLaunch",
     [](FailedTask& t) {
       t.failing_launch = 1;
       t.launches_to_fail = 1;
       t.on_pool([&t] { (void)ensure_relay_running(*t.host, t.state, false); });
       EXPECT_EQ(t.phase(), RelayPhase::error);
       EXPECT_EQ(t.snap().last_error, "quellora:relay_start_failed");
       EXPECT_EQ(t.invocation_count(), 0);
     },
     [](FailedTask& t) {
       EXPECT_NE(t.start_relay(), 0u);
       EXPECT_EQ(t.invocation_count(), 1);
     }},
    {"AnAutomaticRestartsLaunch",
     [](FailedTask& t) {
       t.failing_launch = 2;  // the restart after the first run's unexpected end
       t.launches_to_fail = 1;
       t.script("out Relay connected to x\nexit 3\n");
       ASSERT_TRUE(ensure_relay_running(*t.host, t.state, false).ok());
       ASSERT_TRUE(testing::wait_until([&] {
         return t.phase() == RelayPhase::error &&
                t.snap().last_error == "quellora:relay_start_failed";
       }));
       t.host->join_blocking_threads();
     },
     [](FailedTask& t) {
       // The supervisor no longer counts the launch as under way: it can end.
       auto closed = std::async(std::launch::async, [&t] { t.host->states()->close(); });
       EXPECT_EQ(closed.wait_for(60s), std::future_status::ready);
     }},
};

TEST_P(FailedTask, LeavesItsOwnerFreeForTheNextUse) {
  const Owner& owner = GetParam();
  {
    testing::ExpectedTaskFailures expected;
    owner.fail(*this);
    const std::vector<std::string> lines = expected.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("type_error"));
    EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr("caf")));
  }
  owner.then(*this);
}

void PrintTo(const Owner& owner, std::ostream* out) {
  *out << owner.name;
}

INSTANTIATE_TEST_SUITE_P(Owners, FailedTask, ::testing::ValuesIn(kOwners),
                         [](const ::testing::TestParamInfo<Owner>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quellora
