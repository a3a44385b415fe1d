// Automatic restart after unexpected exits: at most three within ten minutes, after 2, 5 and
// 15 s. A scheduled restart is a pending start (phase starting, new generation, no process) so
// that a stop can cancel it and a start request leaves it alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/state/relay_runtime.h"

namespace quellora {

inline constexpr std::chrono::seconds kRestartForgetAfter{600};
inline constexpr std::size_t kRestartLimit = 3;
inline constexpr std::uint32_t kRestartDelaySeconds[kRestartLimit] = {2, 5, 15};

struct ScheduledRestart {
  std::uint64_t generation = 0;
  std::uint32_t delay_seconds = 0;
};

// The caller holds the runtime mutex; answers none when no restart may follow. The
// supervisor's restart timer then launches the scheduled generation after the delay (which
// does nothing when a stop moved the generation on meanwhile).
std::optional<ScheduledRestart> schedule_automatic_restart(
    RelayRuntime& runtime, std::chrono::steady_clock::time_point now);

// The wait before a restart scheduled with `delay_seconds`.
std::chrono::milliseconds restart_delay(std::uint32_t delay_seconds);

// How long one second of restart delay lasts; tests shorten it.
void set_restart_delay_unit_for_testing(std::chrono::milliseconds unit);

}  // namespace quellora
