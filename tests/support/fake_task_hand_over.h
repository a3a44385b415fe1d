// A fake of the hand-over to the main thread and the blocking pool: main-thread tasks run
// inline and are counted; blocking tasks run inline, wait in a queue, or run each on a thread
// of its own that the fake joins. Posted and blocking tasks run as the loop and the pool run
// them: an exception one lets out ends that task only and goes to the last stop
// (report_unexpected_failure), which ends a test program unless the test expects it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/task_hand_over.h"
#include "runtime/unexpected_failure.h"

namespace quellora::testing {

class FakeTaskHandOver : public virtual TaskHandOver {
 public:
  // Holds blocking tasks in a queue (run them with run_pending_blocking) instead of running
  // them inline, or runs each on a new thread that the fake joins on destruction.
  enum class BlockingMode { inline_run, queue, thread };
  void set_blocking_mode(BlockingMode mode) {
    std::lock_guard<std::mutex> g(tasks_mutex_);
    blocking_mode_ = mode;
  }

  std::size_t main_thread_task_count() const {
    std::lock_guard<std::mutex> g(tasks_mutex_);
    return main_thread_tasks_;
  }
  std::size_t pending_blocking_count() const {
    std::lock_guard<std::mutex> g(tasks_mutex_);
    return pending_blocking_.size();
  }
  void clear_main_thread_task_count() {
    std::lock_guard<std::mutex> g(tasks_mutex_);
    main_thread_tasks_ = 0;
  }
  // Runs the held blocking tasks (and any they add) in order; answers how many ran.
  std::size_t run_pending_blocking() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> g(tasks_mutex_);
        if (pending_blocking_.empty()) return ran;
        task = std::move(pending_blocking_.front());
        pending_blocking_.erase(pending_blocking_.begin());
      }
      run_as_pool(task);
      ++ran;
    }
  }
  // Waits for the tasks started in BlockingMode::thread.
  void join_blocking_threads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(tasks_mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  ~FakeTaskHandOver() override { join_blocking_threads(); }

  void run_on_main_thread(const std::function<void()>& task) override {
    count_main_thread_task();
    task();
  }
  void post_to_main_thread(std::function<void()> task) override {
    count_main_thread_task();
    run_reporting_failure("the main loop", task);
  }
  void spawn_blocking(std::function<void()> task) override {
    std::unique_lock<std::mutex> g(tasks_mutex_);
    switch (blocking_mode_) {
      case BlockingMode::queue:
        pending_blocking_.push_back(std::move(task));
        return;
      case BlockingMode::thread:
        threads_.emplace_back([task = std::move(task)]() mutable { run_as_pool(task); });
        return;
      case BlockingMode::inline_run:
        break;
    }
    g.unlock();
    run_as_pool(task);
  }

 private:
  static void run_as_pool(std::function<void()>& task) {
    run_reporting_failure("the blocking pool", task);
  }

  void count_main_thread_task() {
    std::lock_guard<std::mutex> g(tasks_mutex_);
    ++main_thread_tasks_;
  }

  mutable std::mutex tasks_mutex_;
  BlockingMode blocking_mode_ = BlockingMode::inline_run;
  std::vector<std::function<void()>> pending_blocking_;
  std::vector<std::thread> threads_;
  std::size_t main_thread_tasks_ = 0;
};

}  // namespace quellora::testing
