// The process's two pools: workers for the window's command tasks and Relay tasks, and the
// blocking pool for process waits, installs, reports and menu actions. Both grow on demand,
// since the tasks here wait on locks and processes rather than yield.
#pragma once

#include <chrono>
#include <functional>

#include "runtime/task_pool.h"

namespace quellora {

// Process-wide pools, made on first use and kept until the process ends.
TaskPool& task_workers();
TaskPool& blocking_pool();

// Lets both pools run what is queued and joins their threads; false when a task still runs
// at `deadline`.
bool shutdown_task_pools(std::chrono::steady_clock::time_point deadline);

inline void spawn_task(std::function<void()> task) {
  task_workers().spawn(std::move(task));
}
inline void spawn_blocking_task(std::function<void()> task) {
  blocking_pool().spawn(std::move(task));
}

}  // namespace quellora
