#include "runtime/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/owned_threads.h"
#include "support/expected_task_failures.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;

// A gate that tasks wait on until the test opens it, counting who is waiting.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
    ++passed_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (generously, only to avoid a hang) until `n` tasks wait at the gate.
  bool wait_for_waiting(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return waiting_ >= n; });
  }
  bool wait_for_passed(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return passed_ >= n; });
  }
  int waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
  int passed_ = 0;
};

template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(TaskPool, BlockedTasksDoNotStarveLaterOnes) {
  // No warm threads at all: every task that finds the others busy must get a thread.
  Gate gate;  // declared first: it must outlive the pool's threads
  TaskPool pool({.warm_threads = 0, .max_threads = 64, .idle_timeout = 10s});
  for (int i = 0; i < 20; ++i) pool.spawn([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_for_waiting(20));
  EXPECT_EQ(pool.thread_count(), 20u);
  gate.open();
  ASSERT_TRUE(gate.wait_for_passed(20));
}

TEST(TaskPool, AtTheCapTasksQueueAndRunLater) {
  Gate gate;  // declared first: it must outlive the pool's threads
  std::atomic<int> late_ran{0};
  TaskPool pool({.warm_threads = 0, .max_threads = 2, .idle_timeout = 10s});
  pool.spawn([&] { gate.pass(); });
  pool.spawn([&] { gate.pass(); });
  pool.spawn([&] { late_ran = 1; });
  ASSERT_TRUE(gate.wait_for_waiting(2));
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(late_ran.load(), 0);
  gate.open();
  EXPECT_TRUE(eventually([&] { return late_ran.load() == 1; }));
}

TEST(TaskPool, IdleThreadsBeyondTheWarmOnesEnd) {
  Gate gate;  // declared first: it must outlive the pool's threads
  TaskPool pool({.warm_threads = 1, .max_threads = 8, .idle_timeout = 20ms});
  for (int i = 0; i < 4; ++i) pool.spawn([&] { gate.pass(); });
  ASSERT_TRUE(gate.wait_for_waiting(4));
  gate.open();
  ASSERT_TRUE(gate.wait_for_passed(4));
  EXPECT_TRUE(eventually([&] { return pool.thread_count() == 1; }));
  // The warm thread still serves new work.
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(TaskPool, DestructionRunsQueuedTasksAndWaitsForThem) {
  std::atomic<int> ran{0};
  {
    TaskPool pool({.warm_threads = 0, .max_threads = 1, .idle_timeout = 10s});
    for (int i = 0; i < 50; ++i) {
      pool.spawn([&] {
        std::this_thread::yield();
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(TaskPool, TasksCanSpawnTasks) {
  TaskPool pool({.warm_threads = 0, .max_threads = 4, .idle_timeout = 10s});
  std::atomic<int> depth{0};
  std::function<void()> step = [&] {
    if (++depth < 10) pool.spawn(step);
  };
  pool.spawn(step);
  EXPECT_TRUE(eventually([&] { return depth.load() == 10; }));
}

// A task that lets an exception out ends alone: the one thread of the pool runs the next task,
// and nothing stays counted as unfinished. The line written for it names the exception's type,
// never its text, which may quote what was read.
TEST(TaskPool, AFailingTaskEndsAloneAndTheThreadRunsTheNextOne) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* line;
  };
  const Case cases[] = {
      {"a library's error", [] { throw std::runtime_error("invalid UTF-8 byte: caf\xe9"); },
       "Quellora: a task ended by an unexpected std::runtime_error in test-pool"},
      {"a range error", [] { (void)std::string("abc").substr(4); },
       "Quellora: a task ended by an unexpected std::out_of_range in test-pool"},
      {"a length error", [] { std::string("caf\xe9").reserve(std::string::npos); },
       "Quellora: a task ended by an unexpected std::length_error in test-pool"},
      {"a value that is no std::exception", [] { throw 42; },
       "Quellora: a task ended by an unknown exception in test-pool"},
  };
  testing::ExpectedTaskFailures expected;
  TaskPool pool({.warm_threads = 1, .max_threads = 1, .idle_timeout = 10s, .name = "test-pool"});
  for (const Case& c : cases) {
    std::promise<void> ran;
    std::future<void> next = ran.get_future();
    pool.spawn(c.fail);
    pool.spawn([&] { ran.set_value(); });
    ASSERT_EQ(next.wait_for(30s), std::future_status::ready) << c.name;
  }
  EXPECT_TRUE(eventually([&] { return pool.unfinished_count() == 0; }));
  EXPECT_EQ(pool.thread_count(), 1u);
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.emplace_back(c.line);
  EXPECT_EQ(expected.lines(), lines);
}

// Under test a failure that reaches the last stop is a programming error: it ends the test
// program, so it can never pass as contained.
TEST(TaskPoolDeathTest, UnderTestAFailingTaskEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TaskPool pool({.warm_threads = 0, .max_threads = 1, .name = "test-pool"});
        pool.spawn([] { (void)std::string("secret").at(10); });
        (void)pool.shutdown(std::chrono::steady_clock::now() + 30s);
      },
      "a task ended by an unexpected std::out_of_range in test-pool");
}

// An owned task that fails is counted out once what it captured is gone, so the owner's wait
// ends and nothing the task held outlives it.
TEST(OwnedThreads, AFailingTaskIsCountedOutAfterWhatItHeld) {
  testing::ExpectedTaskFailures expected;
  TaskPool pool({.warm_threads = 0, .max_threads = 2, .idle_timeout = 10s});
  OwnedThreads owner;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  owner.spawn(pool, [held = std::move(held)] { throw std::runtime_error("failed"); });
  owner.wait_for_tasks();
  EXPECT_TRUE(watch.expired());
  std::atomic<bool> later{false};
  owner.spawn(pool, [&] { later = true; });
  owner.wait_for_tasks();
  EXPECT_TRUE(later.load());
  // The failure goes on to the pool once the task is counted out: written by the time the
  // pool's threads have ended.
  ASSERT_TRUE(pool.shutdown(std::chrono::steady_clock::now() + 30s));
  EXPECT_EQ(expected.lines().size(), 1u);
}

// Tasks an owner spawns on a pool are its own: its stop waits for those already spawned, even
// while they wait for something, and one spawned after the stop never runs.
TEST(OwnedThreads, TheStopWaitsForTheOwnedTasksAndRunsNoLaterOne) {
  TaskPool pool({.warm_threads = 0, .max_threads = 8, .idle_timeout = 10s});
  Gate gate;
  std::atomic<int> finished{0};
  OwnedThreads owner;
  for (int i = 0; i < 3; ++i)
    owner.spawn(pool, [&] {
      gate.pass();
      ++finished;
    });
  // Opened only once all three wait, so the stop below starts while they are still held.
  std::thread opener([&] {
    if (gate.wait_for_waiting(3)) gate.open();
  });
  owner.stop_and_join();
  EXPECT_EQ(finished.load(), 3);
  opener.join();

  std::atomic<bool> late_ran{false};
  owner.spawn(pool, [&] { late_ran = true; });
  ASSERT_TRUE(pool.shutdown(std::chrono::steady_clock::now() + 30s));
  EXPECT_FALSE(late_ran.load());
}

}  // namespace
}  // namespace quellora
