#include "relay/relay_restart.h"

#include <atomic>
#include <thread>

#include "core/state/app_state.h"
#include "core/time_text.h"
#include "relay/relay_launch.h"

namespace quellora {
namespace {

std::atomic<std::int64_t> g_delay_unit_ms{1000};

}  // namespace

void set_restart_delay_unit_for_testing(std::chrono::milliseconds unit) {
  g_delay_unit_ms.store(unit.count());
}

std::optional<ScheduledRestart> schedule_automatic_restart(
    RelayRuntime& rt, std::chrono::steady_clock::time_point now) {
  if (rt.phase != RelayPhase::error || rt.child || rt.pid) return std::nullopt;
  std::erase_if(rt.restart_history,
                [&](const auto& at) { return at <= now && now - at >= kRestartForgetAfter; });
  if (rt.restart_history.size() >= kRestartLimit) return std::nullopt;
  const std::uint32_t delay = kRestartDelaySeconds[rt.restart_history.size()];
  rt.restart_history.push_back(now);
  if (rt.generation != UINT64_MAX) ++rt.generation;
  rt.phase = RelayPhase::starting;
  rt.last_error = "quellora:relay_reconnecting";
  rt.started_at = rfc3339_now();
  return ScheduledRestart{rt.generation, delay};
}

void delayed_restart_task(AppHandle& app, const std::shared_ptr<AppState>& state,
                          std::uint64_t generation, std::uint32_t delay_seconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(g_delay_unit_ms.load()) * delay_seconds);
  (void)spawn_relay(app, state, generation);
}

}  // namespace quellora
