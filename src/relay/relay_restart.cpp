/*
 * Turns a failed run's record into a pending start, changed in place under the caller's lock, and
 * separately scales the returned delay into a wait through an atomic unit.
 */
#include "relay/relay_restart.h"

#include <atomic>

#include "core/time_text.h"
#include "relay/relay_supervisor.h"

namespace quellora {
namespace {

std::atomic<std::int64_t> g_delay_unit_ms{1000};

}  // namespace

void set_restart_delay_unit_for_testing(std::chrono::milliseconds unit) {
  g_delay_unit_ms.store(unit.count());
}

std::optional<ScheduledRestart> schedule_automatic_restart(
    RelayRuntime& runtime, std::chrono::steady_clock::time_point now) {
  return RelaySupervisor::schedule_automatic_restart(runtime, now);
}

std::optional<ScheduledRestart> RelaySupervisor::schedule_automatic_restart(
    RelayRuntime& rt, std::chrono::steady_clock::time_point now) {
  if (rt.phase != RelayPhase::error || rt.child || rt.pid) return std::nullopt;
  // Times later than `now` are kept and still count towards the limit.
  std::erase_if(rt.restart_history,
                [&](const auto& at) { return at <= now && now - at >= kRestartForgetAfter; });
  if (rt.restart_history.size() >= kRestartLimit) return std::nullopt;
  // Read before the push: no remembered restart gives 2 s, two give 15 s, and the check above
  // keeps the index inside the table.
  const std::uint32_t delay = kRestartDelaySeconds[rt.restart_history.size()];
  rt.restart_history.push_back(now);
  // Stays at the maximum instead of wrapping to 0.
  if (rt.generation != UINT64_MAX) ++rt.generation;
  rt.phase = RelayPhase::starting;
  rt.last_error = "quellora:relay_reconnecting";
  rt.started_at = rfc3339_now();
  return ScheduledRestart{rt.generation, delay};
}

std::chrono::milliseconds restart_delay(std::uint32_t delay_seconds) {
  return std::chrono::milliseconds(g_delay_unit_ms.load()) * delay_seconds;
}

}  // namespace quellora
