// The Relay supervisor: the one home of the Relay's run record. Its parts are the launch
// (relay_launch.cpp), the stop (stop_relay.cpp), the ensure (ensure_relay.cpp), the
// automatic restart (relay_restart.cpp) and the output monitor (relay_monitor.cpp); they are
// the only code that changes the Relay's phase. It owns the monitor thread of each run and
// joins it once it is done, at the latest when the host shuts it down; the shutdown also cuts
// short the wait of a scheduled restart.
//
// The record itself stays in AppState behind the runtime mutex, where snapshots and the
// Relay's standard input read it. The free functions in the parts' headers are the
// supervisor's entry points for their callers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "core/state/relay_runtime.h"
#include "core/state/relay_snapshot.h"
#include "process/child_process.h"

namespace quellora {

class AppHandle;
class AppState;
class RelayChild;
struct ConnectionTiming;
struct ScheduledRestart;

class RelaySupervisor {
 public:
  // The host's one supervisor.
  static RelaySupervisor& instance();

  // ---- ensure ----
  // Opens a new run only when none is active; see ensure_relay.h.
  Result<RelaySnapshot> ensure_running(AppHandle& app, const std::shared_ptr<AppState>& state,
                                       bool holds_settings_guard);

  // ---- launch ----
  // Launches the run `generation` (phase starting); see relay_launch.h.
  Result<RelaySnapshot> launch(AppHandle& app, const std::shared_ptr<AppState>& state,
                               std::uint64_t generation);
  // Marks the run as failed with `text` (when it is still current), logs and publishes.
  void fail_start(AppHandle& app, AppState& state, std::uint64_t generation, std::string_view text);

  // ---- stop ----
  // The stop of commands and settings operations; see stop_relay.h.
  Result<RelaySnapshot> stop(AppHandle& app, AppState& state);
  // Stops a run already taken out of the record (phase stopping).
  Status stop_taken_run(AppHandle& app, AppState& state, const std::shared_ptr<RelayChild>& child);
  // The stop before the host quits, restarts or exits.
  Status stop_for_exit(AppState& state);
  // The caller holds the runtime mutex. Cancels a pending start and answers true.
  static bool cancel_pending_restart(RelayRuntime& runtime);

  // ---- restart ----
  // The caller holds the runtime mutex; answers none when no restart may follow.
  static std::optional<ScheduledRestart> schedule_automatic_restart(
      RelayRuntime& runtime, std::chrono::steady_clock::time_point now);
  // Waits out a scheduled restart's delay on the blocking pool, then launches the scheduled
  // generation, unless the supervisor is shut down first (a stop moves the generation on,
  // which makes the launch do nothing).
  void start_restart_timer(AppHandle& app, std::shared_ptr<AppState> state,
                           ScheduledRestart restart);

  // ---- monitor ----
  // Starts the owned monitor thread of a new run.
  void start_monitor(AppHandle& app, std::shared_ptr<AppState> state, std::uint64_t generation,
                     std::uint32_t relay_pid, std::shared_ptr<ChildProcess> process,
                     ConnectionTiming timing, std::chrono::steady_clock::time_point spawned_at);

  // ---- threads ----
  // Waits until no monitor runs and joins them; false when `timeout` passed first.
  bool wait_idle(std::chrono::milliseconds timeout);
  // Cuts short the restart delays, refuses new monitors, waits for the running ones (their
  // Relays have been stopped) and joins them; false when one still ran at `deadline`.
  bool shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  // Whether every owned thread has finished its body; mutex_ held.
  bool all_done() const;
  RelaySupervisor() = default;

  struct Owned {
    std::jthread thread;
    bool done = false;
  };
  // Starts `body` as an owned thread; false after the shutdown.
  bool start_owned(const char* name, std::function<void(std::stop_token)> body);
  // Joins the owned threads that are done.
  void join_done();
  // Sleeps `delay`; false when the shutdown came first.
  bool wait_unless_shut_down(std::chrono::milliseconds delay);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Owned> owned_;
  bool shut_down_ = false;
};

inline RelaySupervisor& relay_supervisor() {
  return RelaySupervisor::instance();
}

}  // namespace quellora
