#include "app/host_shutdown.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/environment.h"
#include "core/state_registry.h"
#include "diagnostics/performance_sampler.h"
#include "platform/app_handle.h"
#include "process/bound_spawn.h"
#include "relay/relay_supervisor.h"
#include "runtime/owned_threads.h"
#include "runtime/runtime.h"

namespace quellora {

bool join_host_threads(AppHandle& app, std::chrono::steady_clock::time_point deadline) {
  bool joined = true;
  if (StateRegistry* states = app.states()) {
    // The monitors first: they publish through the pools and feed the sampler. A start still
    // under way finds the supervisor shut down and ends its run at once.
    if (auto supervisor = states->try_get<RelaySupervisor>())
      joined = supervisor->shutdown(deadline);
    if (auto threads = states->try_get<OwnedThreads>()) threads->stop_and_join();
    if (auto sampler = states->try_get<PerformanceSampler>()) sampler->stop();
  }
  joined = shutdown_task_pools(deadline) && joined;
  // Last: its end signals every child it started, and the tasks above may still start one.
  if (joined) stop_bound_spawner();
  return joined;
}

void report_threads_at_exit() {
  const auto path = test_seam("TAMBRIX_TEST_THREADS_AT_EXIT");
  if (!path) return;
  std::ofstream out(*path, std::ios::trunc);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out << name << '\n';
  }
}

}  // namespace quellora
