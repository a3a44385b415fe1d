// Stopping the Relay: a terminate signal and a wait, then a forced kill and a shorter wait, all
// through the process handle (pidfd) so that a reaped pid is never signalled. A pending start
// (nothing spawned yet, e.g. a restart waiting for its delay) is cancelled by moving the
// generation on instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/result.h"
#include "core/state/relay_runtime.h"
#include "core/state/relay_snapshot.h"

namespace quellora {

class AppHandle;
class AppState;
class RelayChild;

struct StopTimings {
  std::chrono::milliseconds terminate_wait{5000};  // 200 probes 25 ms apart
  std::chrono::milliseconds kill_wait{1000};       // 40 probes 25 ms apart
};
void set_stop_timings_for_testing(StopTimings timings);
// The longest a stop that ends the process waits for it: the terminate wait plus the kill wait.
std::chrono::milliseconds relay_stop_time_limit();

// Ends the process behind the handle: terminate, wait, kill, wait. Fails when it outlives both.
Status kill_relay_child(RelayChild& child);

// The supervisor's stop of a run already taken out of the record (RelaySupervisor::
// stop_taken_run) logs and publishes the stop, ends the process, then records, logs and
// publishes the outcome. On failure the phase is error with "quellora:relay_stop_failed" and
// the handle goes back into the record for a retry. A pending start (phase starting, no
// process) is cancelled by moving the generation on (RelaySupervisor::cancel_pending_restart).

// The stop of commands and settings operations: records stop_requested, logs and publishes;
// "quellora:relay_stop_failed" on failure, keeping the handle in the record for a retry.
Result<RelaySnapshot> stop_relay_process(AppHandle& app, AppState& state);

// The stop before the host quits, restarts or exits: no record, log line or publication (the
// callers report a failure themselves). "quellora:relay_stop_failed" on failure.
Status stop_relay_for_exit(AppState& state);

}  // namespace quellora
