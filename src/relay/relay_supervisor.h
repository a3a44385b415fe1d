// The Relay supervisor: the one home of the Relay's run record. Its parts are the launch
// (relay_launch.cpp), the stop (stop_relay.cpp), the ensure (ensure_relay.cpp), the
// automatic restart (relay_restart.cpp) and the output monitor (relay_monitor.cpp); they are
// the only code that changes the Relay's phase.
//
// Each application has its own supervisor, kept with the application's managed objects: it
// owns the monitor thread of each run the application started and the restart waits it
// scheduled, joins a monitor once it is done and, when the host shuts it down or the
// application goes, cuts the restart waits short and waits for the monitors. So a run never
// outlives the application it reports to, and never reports to another one.
//
// The record itself stays in AppState behind the runtime mutex, where snapshots and the
// Relay's standard input read it. The free functions in the parts' headers are the
// supervisor's entry points for their callers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
class ManagedStates;
class RelayChild;
struct ConnectionTiming;
struct ScheduledRestart;

class RelaySupervisor {
 public:
  RelaySupervisor();
  // The application is going: shuts down, ends the Relay runs still watched (none may run on
  // unwatched) and joins their monitors.
  ~RelaySupervisor();
  RelaySupervisor(const RelaySupervisor&) = delete;
  RelaySupervisor& operator=(const RelaySupervisor&) = delete;

  // The application's own supervisor, made on first use and kept with its managed objects;
  // a caller holds it for the length of its call. Null for an application that manages
  // nothing, or no longer: such an application cannot own a Relay run.
  static std::shared_ptr<RelaySupervisor> of(ManagedStates& app);

  // ---- ensure ----
  // Opens a new run only when none is active; see ensure_relay.h.
  Result<RelaySnapshot> ensure_running(AppHandle& app, const std::shared_ptr<AppState>& state,
                                       bool holds_settings_guard);

  // ---- launch ----
  // Launches the run `generation` (phase starting); see relay_launch.h.
  Result<RelaySnapshot> launch(AppHandle& app, const std::shared_ptr<AppState>& state,
                               std::uint64_t generation);
  // Marks the run as failed with `text` (when it is still current), logs and publishes.
  static void fail_start(AppHandle& app, AppState& state, std::uint64_t generation,
                         std::string_view text);

  // ---- stop ----
  // The stop of commands and settings operations; see stop_relay.h.
  static Result<RelaySnapshot> stop(AppHandle& app, AppState& state);
  // Stops a run already taken out of the record (phase stopping).
  static Status stop_taken_run(AppHandle& app, AppState& state,
                               const std::shared_ptr<RelayChild>& child);
  // The stop before the host quits, restarts or exits.
  static Status stop_for_exit(AppState& state);
  // The caller holds the runtime mutex. Cancels a pending start and answers true.
  static bool cancel_pending_restart(RelayRuntime& runtime);

  // ---- restart ----
  // The caller holds the runtime mutex; answers none when no restart may follow.
  static std::optional<ScheduledRestart> schedule_automatic_restart(
      RelayRuntime& runtime, std::chrono::steady_clock::time_point now);
  // Waits out a scheduled restart's delay on the application's blocking pool, then launches
  // the scheduled generation, unless the supervisor is shut down first (a stop moves the
  // generation on, which makes the launch do nothing). After the shutdown nothing is scheduled.
  void start_restart_timer(AppHandle& app, std::shared_ptr<AppState> state,
                           ScheduledRestart restart);

  // ---- monitor ----
  // Starts the owned monitor thread of a new run; after the shutdown the run is killed instead.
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

  struct Owned {
    std::jthread thread;
    // The watched run, ended at once when the application goes while it still runs.
    std::weak_ptr<ChildProcess> process;
    bool done = false;
  };
  // The shut-down flag and the restart waits past it: shared with the waits, which run on the
  // application's blocking pool and may begin only after this object is gone. A wait past its
  // delay counts itself in before it launches through this object, and the object does not go
  // until it is out again; a wait that finds the gate closed touches nothing else.
  struct RestartGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool shut_down = false;
    std::size_t launching = 0;
  };
  // Starts `body` as an owned thread watching `process`; false after the shutdown.
  bool start_owned(const char* name, std::weak_ptr<ChildProcess> process,
                   std::function<void(std::stop_token)> body);
  // Joins the owned threads that are done.
  void join_done();
  // Sets the shut-down flag: restart waits end, no new one and no new monitor starts.
  void close_gate();
  bool gate_closed() const;

  std::shared_ptr<RestartGate> gate_ = std::make_shared<RestartGate>();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Owned> owned_;
};

}  // namespace quellora
