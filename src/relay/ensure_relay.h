// The one way to get the Relay running: opens a new run only when none is active, refuses while
// the host quits or while a settings operation the caller does not own runs, and clears a
// failed run that still owns a process first.
#pragma once

#include <chrono>
#include <memory>

#include "core/result.h"
#include "core/state/relay_snapshot.h"

namespace quellora {

class AppHandle;
class AppState;
class TaskHandOver;

// `holds_settings_guard`: true only for the settings save, which holds the guard itself.
Result<RelaySnapshot> ensure_relay_running(AppHandle& app, const std::shared_ptr<AppState>& state,
                                           bool holds_settings_guard);

inline constexpr int kRelayReadyLooks = 300;
inline constexpr std::chrono::milliseconds kRelayReadyInterval{100};

// Blocks until the Relay connected (success), its run failed (its last_error) or about 30 s
// passed ("quellora:relay_start_failed").
Status poll_relay_ready(AppState& state);

// poll_relay_ready on the blocking pool, waited for.
Status wait_for_relay(TaskHandOver& app, const std::shared_ptr<AppState>& state);

// Shortens the wait's interval; for tests.
void set_relay_ready_interval_for_testing(std::chrono::milliseconds interval);

}  // namespace quellora
