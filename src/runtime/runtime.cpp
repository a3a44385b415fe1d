#include "runtime/runtime.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quellora {

// Never destroyed: a task still running past the shutdown's time limit may use them.
TaskPool& task_workers() {
  static TaskPool* pool = new TaskPool(
      TaskPool::Options{.warm_threads = std::max(2u, std::thread::hardware_concurrency()),
                        .max_threads = 128,
                        .idle_timeout = std::chrono::seconds(10),
                        .name = "task-worker"});
  return *pool;
}

TaskPool& blocking_pool() {
  static TaskPool* pool = new TaskPool(TaskPool::Options{.warm_threads = 0,
                                                         .max_threads = 512,
                                                         .idle_timeout = std::chrono::seconds(10),
                                                         .name = "blocking"});
  return *pool;
}

bool shutdown_task_pools(std::chrono::steady_clock::time_point deadline) {
  // The workers first: their tasks may hand work to the blocking pool.
  const bool workers = task_workers().shutdown(deadline);
  return blocking_pool().shutdown(deadline) && workers;
}

}  // namespace quellora
