/*
 * Turns a request for a running Relay into at most one new run. The phase, the process fields and
 * the generation in the run record are compared and changed together under runtime_mutex, which is
 * let go before a stop, a snapshot or a launch. A caller that needs the Relay connected, not
 * merely started, follows ensure_relay_running with one of the waits, which look at status
 * snapshots and take no part in the launch.
 */
#include "relay/ensure_relay.h"

#include <atomic>
#include <future>
#include <thread>

#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "core/time_text.h"
#include "platform/app_handle.h"
#include "relay/publish_relay_state.h"
#include "relay/relay_child.h"
#include "relay/relay_supervisor.h"

namespace quellora {
namespace {

std::atomic<std::int64_t> g_ready_interval_ms{kRelayReadyInterval.count()};

bool refused(const AppState& state, bool holds_settings_guard) {
  return !state.check_relay_start(holds_settings_guard).ok();
}

}  // namespace

void set_relay_ready_interval_for_testing(std::chrono::milliseconds interval) {
  g_ready_interval_ms.store(interval.count());
}

Result<RelaySnapshot> ensure_relay_running(AppHandle& app, const std::shared_ptr<AppState>& state,
                                           bool holds_settings_guard) {
  std::shared_ptr<RelaySupervisor> supervisor = RelaySupervisor::of(app);
  // An application that owns nothing could not watch the run.
  if (!supervisor) return error_code("relay_start_failed");
  return supervisor->ensure_running(app, state, holds_settings_guard);
}

Result<RelaySnapshot> RelaySupervisor::ensure_running(AppHandle& app,
                                                      const std::shared_ptr<AppState>& state_ptr,
                                                      bool holds_settings_guard) {
  AppState& state = *state_ptr;
  const Error start_failed = error_code("relay_start_failed");
  const Error stop_failed = error_code("relay_stop_failed");
  if (refused(state, holds_settings_guard)) return start_failed;
  for (;;) {
    std::unique_lock<std::mutex> lock(state.runtime_mutex);
    // Asked again under the mutex, because a quit or a settings operation may have begun since the
    // first look or during the stop of a failed run.
    if (refused(state, holds_settings_guard)) return start_failed;
    RelayRuntime& rt = state.runtime;
    const bool has_process = rt.child || rt.pid;
    if (rt.phase == RelayPhase::starting || rt.phase == RelayPhase::connected) {
      lock.unlock();
      return relay_status_snapshot(state);
    }
    // Taking the handle and setting stopping before the unlock makes this caller the only stopper.
    // Another start that arrives meanwhile reaches the last return and fails.
    if (rt.phase == RelayPhase::error && has_process) {
      std::shared_ptr<RelayChild> child = std::move(rt.child);
      rt.child.reset();
      rt.phase = RelayPhase::stopping;
      rt.last_error.reset();
      lock.unlock();
      if (!stop_taken_run(app, state, child)) return stop_failed;
      continue;  // back to the phase check with the process gone
    }
    if ((rt.phase == RelayPhase::stopped || rt.phase == RelayPhase::error) && !has_process) {
      // Work left over from an older run finds a different number here and leaves the new record
      // alone. At UINT64_MAX the number stays put and does not wrap to 0.
      if (rt.generation != UINT64_MAX) ++rt.generation;
      const std::uint64_t generation = rt.generation;
      rt.phase = RelayPhase::starting;
      rt.pid.reset();
      rt.started_at = rfc3339_now();
      rt.last_error.reset();
      rt.restart_history.clear();
      lock.unlock();
      return launch(app, state_ptr, generation);
    }
    return start_failed;  // stopping, or stopped with a process still recorded
  }
}

Status poll_relay_ready(AppState& state) {
  // 300 looks with 100 ms after each make the 30 s. A stopped or stopping phase is no answer and
  // is waited out like starting.
  for (int look = 0; look < kRelayReadyLooks; ++look) {
    const RelaySnapshot snapshot = relay_status_snapshot(state);
    if (snapshot.phase == RelayPhase::connected) return {};
    if (snapshot.phase == RelayPhase::error)
      return Error{snapshot.last_error.value_or("quellora:relay_start_failed")};
    std::this_thread::sleep_for(std::chrono::milliseconds(g_ready_interval_ms.load()));
  }
  return error_code("relay_start_failed");
}

Status wait_for_relay(TaskHandOver& app, const std::shared_ptr<AppState>& state) {
  auto promise = std::make_shared<std::promise<Status>>();
  auto answer = promise->get_future();
  app.spawn_blocking([promise, state] {
    // Both paths set the promise; an exception that escaped first would make get() throw a broken
    // promise in place of a Status.
    try {
      promise->set_value(poll_relay_ready(*state));
    } catch (...) {
      promise->set_value(error_code("relay_start_failed"));
    }
  });
  return answer.get();
}

}  // namespace quellora
