// Long-lived threads and pool tasks with an owner: each thread is started with a stop token and
// a name, each task is counted while it is queued or runs, and the owner asks the threads to
// stop and waits for both before the objects they use go, so no thread or task of the host
// outlives them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quellora {

class TaskPool;

// Sleeps `duration`, or less when a stop is requested; answers false when stopped.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration);

// Names the calling thread (the kernel keeps at most 15 bytes of it).
void name_this_thread(const std::string& name);

class OwnedThreads {
 public:
  OwnedThreads();
  // Stops and joins whatever still runs, and waits for the tasks.
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Starts `body` on a thread called `name`; the body ends soon after its token asks it to.
  // After stop_and_join nothing starts any more.
  void start(std::string name, std::function<void(std::stop_token)> body);

  // Runs `task` on `pool`, counted until it has run or failed. After stop_and_join it is
  // dropped: the owner is going, and nothing it serves may start any more.
  void spawn(TaskPool& pool, std::function<void()> task);

  // Asks every thread to stop, then joins them and waits for the tasks spawned so far.
  void stop_and_join();

  // Waits until the tasks spawned so far have run (the threads go on).
  void wait_for_tasks();

  // Threads started and not joined yet.
  std::size_t size() const;

 private:
  // Shared with the tasks, so a task that has just counted itself out never touches the owner.
  struct TaskCount;

  mutable std::mutex mutex_;
  std::vector<std::jthread> threads_;
  std::shared_ptr<TaskCount> tasks_;
  bool stopped_ = false;
};

}  // namespace quellora
