#include "runtime/runtime.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quellora {

// Never destroyed: detached threads may still be running when static destructors run.
TaskPool& task_workers() {
  static TaskPool* pool = new TaskPool(
      TaskPool::Options{.warm_threads = std::max(2u, std::thread::hardware_concurrency()),
                        .max_threads = 128,
                        .idle_timeout = std::chrono::seconds(10)});
  return *pool;
}

TaskPool& blocking_pool() {
  static TaskPool* pool = new TaskPool(TaskPool::Options{
      .warm_threads = 0, .max_threads = 512, .idle_timeout = std::chrono::seconds(10)});
  return *pool;
}

}  // namespace quellora
