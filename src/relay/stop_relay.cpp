#include "relay/stop_relay.h"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/scope_exit.h"
#include "core/state/app_state.h"
#include "core/state/push_log.h"
#include "platform/app_handle.h"
#include "relay/lifecycle_log.h"
#include "relay/publish_relay_state.h"
#include "relay/relay_child.h"
#include "relay/relay_supervisor.h"

namespace quellora {
namespace {

std::atomic<std::int64_t> g_terminate_wait_ms{5000};
std::atomic<std::int64_t> g_kill_wait_ms{1000};

const char* kStopFailed = "quellora:relay_stop_failed";

// After a failed stop the handle goes back into the record, so the next stop retries through
// the same pidfd rather than a bare pid.
void keep_handle_for_retry(RelayRuntime& rt, const std::shared_ptr<RelayChild>& child) {
  if (child && !rt.child && rt.pid == child->pid()) rt.child = child;
}

// Ends a run taken out of the record. Succeeds once the process is gone. Without a handle
// nothing can be signalled safely, so a lone pid fails.
Status end_taken_run(const std::shared_ptr<RelayChild>& child) {
  if (child) return kill_relay_child(*child);
  return Error{kStopFailed};
}

bool process_gone(const std::shared_ptr<RelayChild>& child) {
  return child && child->process().has_exited();
}

void record_stopped(RelayRuntime& rt) {
  rt.phase = RelayPhase::stopped;
  rt.pid.reset();
  rt.started_at.reset();
  rt.last_error.reset();
}

void record_stop_failed(RelayRuntime& rt, const std::shared_ptr<RelayChild>& child) {
  rt.phase = RelayPhase::error;
  rt.last_error = kStopFailed;
  keep_handle_for_retry(rt, child);
}

// Writes how the stop of a run taken out of the record ended; answers whether it counts as
// stopped: it ended the process, or the monitor has seen the process end meanwhile.
bool settle_stop(AppState& state, const std::shared_ptr<RelayChild>& child, bool ended) {
  std::lock_guard<std::mutex> lock(state.runtime_mutex);
  RelayRuntime& rt = state.runtime;
  const bool stopped = ended || (!rt.pid && (process_gone(child) || !child));
  if (stopped)
    record_stopped(rt);
  else
    record_stop_failed(rt, child);
  return stopped;
}

// The same for the stop before leaving, which counts the run as stopped once no process is
// recorded for it any more.
bool settle_stop_for_exit(AppState& state, const std::shared_ptr<RelayChild>& child, bool ended) {
  std::lock_guard<std::mutex> lock(state.runtime_mutex);
  RelayRuntime& rt = state.runtime;
  if (!ended && rt.pid && !process_gone(child)) {
    record_stop_failed(rt, child);
    return false;
  }
  record_stopped(rt);
  return true;
}

// A pid without its handle cannot be signalled safely: the handle is with another stopper, and
// that stopper or the monitor clears the pid once the process is gone. Waits for that within
// the time a stop may take.
bool wait_for_pid_cleared(AppState& state, std::uint32_t pid) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(g_terminate_wait_ms.load() + g_kill_wait_ms.load());
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state.runtime_mutex);
      if (state.runtime.pid != pid) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace

void set_stop_timings_for_testing(StopTimings timings) {
  g_terminate_wait_ms.store(timings.terminate_wait.count());
  g_kill_wait_ms.store(timings.kill_wait.count());
}

std::chrono::milliseconds relay_stop_time_limit() {
  return std::chrono::milliseconds(g_terminate_wait_ms.load() + g_kill_wait_ms.load());
}

bool RelaySupervisor::cancel_pending_restart(RelayRuntime& rt) {
  if (rt.phase != RelayPhase::starting || rt.child || rt.pid) return false;
  if (rt.generation != UINT64_MAX) ++rt.generation;
  rt.phase = RelayPhase::stopped;
  rt.started_at.reset();
  rt.last_error.reset();
  return true;
}

Status kill_relay_child(RelayChild& child) {
  ChildProcess& process = child.process();
  if (process.has_exited()) return {};
  if (process.send_signal(SIGTERM) &&
      process.wait_exit(std::chrono::milliseconds(g_terminate_wait_ms.load())))
    return {};
  if (process.has_exited()) return {};
  // The forced kill goes to the whole group, so the agents the Relay started end with it; and
  // through the handle too, in case the Relay left its group.
  const bool group_killed = process.kill_group(SIGKILL).ok();
  if (!process.send_signal(SIGKILL) && !group_killed && !process.has_exited())
    return Error{kStopFailed};
  if (process.wait_exit(std::chrono::milliseconds(g_kill_wait_ms.load()))) return {};
  return Error{kStopFailed};
}

Result<RelaySnapshot> stop_relay_process(AppHandle& app, AppState& state) {
  return RelaySupervisor::stop(app, state);
}

Status stop_relay_for_exit(AppState& state) {
  return RelaySupervisor::stop_for_exit(state);
}

Result<RelaySnapshot> RelaySupervisor::stop(AppHandle& app, AppState& state) {
  record_lifecycle_event(app, "stop_requested", 0, relay_status_snapshot(state).pid);
  std::shared_ptr<RelayChild> child;
  std::optional<std::uint32_t> pid;
  {
    std::unique_lock<std::mutex> lock(state.runtime_mutex);
    RelayRuntime& rt = state.runtime;
    bool answer_now = false;
    if (cancel_pending_restart(rt)) {
      answer_now = true;
    } else {
      child = std::move(rt.child);
      rt.child.reset();
      pid = rt.pid;
      // The same step for a child and for a bare pid, tested in this order on purpose.
      if (child) {  // NOLINT(bugprone-branch-clone)
        rt.phase = RelayPhase::stopping;
        rt.last_error.reset();
      } else if (!pid) {
        rt.phase = RelayPhase::stopped;
        rt.started_at.reset();
        rt.last_error.reset();
        answer_now = true;
      } else if (rt.phase != RelayPhase::stopping) {
        rt.phase = RelayPhase::stopping;
        rt.last_error.reset();
      } else if (rt.last_error == kStopFailed) {
        rt.last_error.reset();
      } else {
        answer_now = true;  // another stop is under way
      }
    }
    if (answer_now) {
      lock.unlock();
      publish_relay_state(app, state);
      return relay_status_snapshot(state);
    }
  }
  if (!stop_taken_run(app, state, child)) return Error{kStopFailed};
  return relay_status_snapshot(state);
}

Status RelaySupervisor::stop_taken_run(AppHandle& app, AppState& state,
                                       const std::shared_ptr<RelayChild>& child) {
  // A stop that an exception ends is a failed stop: the record leaves the phase stopping and
  // takes the handle back, so that a later stop tries again rather than wait for this one.
  ScopeExit unwound([&] { (void)settle_stop(state, child, false); });
  push_log_str(state, LogLevel::info, "quellora:relay_stopping");
  publish_relay_state(app, state);

  const Status ended = end_taken_run(child);
  unwound.release();
  const bool stopped = settle_stop(state, child, ended.ok());
  if (!stopped) {
    push_log_str(state, LogLevel::error, kStopFailed);
    publish_relay_state(app, state);
    return Error{kStopFailed};
  }
  push_log_str(state, LogLevel::info, "quellora:relay_stopped");
  publish_relay_state(app, state);
  return {};
}

Status RelaySupervisor::stop_for_exit(AppState& state) {
  std::shared_ptr<RelayChild> child;
  std::optional<std::uint32_t> pid;
  {
    std::lock_guard<std::mutex> lock(state.runtime_mutex);
    RelayRuntime& rt = state.runtime;
    if (!cancel_pending_restart(rt)) {
      child = std::move(rt.child);
      rt.child.reset();
      pid = rt.pid;
      if (!child && !pid) {
        rt.phase = RelayPhase::stopped;
        rt.started_at.reset();
        rt.last_error.reset();
        return {};
      }
      rt.phase = RelayPhase::stopping;
    } else {
      rt.phase = RelayPhase::stopped;
      rt.pid.reset();
      rt.started_at.reset();
      rt.last_error.reset();
      return {};
    }
  }
  ScopeExit unwound([&] { (void)settle_stop_for_exit(state, child, false); });
  Status ended = end_taken_run(child);
  // Quitting while a command stop is under way: that stop holds the handle, so wait for it.
  if (!ended && !child && pid && wait_for_pid_cleared(state, *pid)) ended = {};
  unwound.release();
  if (!settle_stop_for_exit(state, child, ended.ok())) return Error{kStopFailed};
  return {};
}

}  // namespace quellora
