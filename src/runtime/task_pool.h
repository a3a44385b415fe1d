// A thread pool for work that may block. It keeps a few threads warm and starts another one
// whenever a task arrives and no thread is idle, up to a cap; only at the cap do tasks wait in
// the queue. Threads beyond the warm ones end after they have been idle for a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quellora {

class TaskPool {
 public:
  struct Options {
    std::size_t warm_threads = 0;  // kept alive while idle
    std::size_t max_threads = 64;  // never more at once
    std::chrono::milliseconds idle_timeout{10'000};
    std::string name = "pool";  // the threads' name (at most 15 bytes are kept)
  };

  explicit TaskPool(Options options);
  // Runs the tasks already queued, then waits for every thread to end and joins it.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; it runs on a pool thread. An exception the task lets out is reported on
  // standard error (report_unexpected_failure) and ends the task only: the thread goes on.
  void spawn(std::function<void()> task);

  // Runs the tasks already queued, lets every thread end and joins them all; answers false
  // when a task still runs at `deadline` (its thread is then left running).
  bool shutdown(std::chrono::steady_clock::time_point deadline);

  // Threads alive now (busy or idle); for tests and diagnostics.
  std::size_t thread_count() const;
  // Tasks queued or running.
  std::size_t unfinished_count() const;

 private:
  struct Shared;
  static void worker_loop(const std::shared_ptr<Shared>& shared, std::uint64_t id);
  // Joins the threads that have left their loop.
  static void join_retired(Shared& shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace quellora
