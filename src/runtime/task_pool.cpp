#include "runtime/task_pool.h"

#include "runtime/owned_threads.h"
#include "runtime/unexpected_failure.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quellora {

// An idle thread, waiting to be handed work.
struct IdleWorker {
  std::condition_variable wake;
  bool woken = false;
};

struct TaskPool::Shared {
  Options options;
  std::mutex mutex;
  std::condition_variable all_ended;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  // The idle threads, the one idle for the shortest time last: a task wakes that one, whose
  // stack and caches are still warm, and the threads idle longest are the ones that retire.
  std::vector<std::shared_ptr<IdleWorker>> idle;
  std::size_t unfinished = 0;  // queued or running
  bool stopping = false;
  // Every thread the pool started and has not joined; a thread that leaves its loop puts
  // its id in `retired`, and the next spawn or the shutdown joins it.
  std::map<std::uint64_t, std::thread> workers;
  std::vector<std::uint64_t> retired;
  std::uint64_t next_id = 0;

  // Wakes every idle thread (the pool is stopping); the mutex is held.
  void wake_all() {
    for (const auto& worker : idle) {
      worker->woken = true;
      worker->wake.notify_one();
    }
    idle.clear();
  }
};

void TaskPool::worker_loop(const std::shared_ptr<Shared>& s, std::uint64_t id) {
  name_this_thread(s->options.name);
  std::unique_lock<std::mutex> lock(s->mutex);
  // Shared with whoever takes it off the list to wake it, who may notify after the lock.
  const auto self = std::make_shared<IdleWorker>();
  for (;;) {
    if (s->queue.empty()) {
      if (s->stopping) break;
      self->woken = false;
      s->idle.push_back(self);
      // Decided under the lock each time, so that retiring threads never take the pool
      // below its warm threads.
      if (s->threads <= s->options.warm_threads) {
        self->wake.wait(lock, [&] { return self->woken || s->stopping; });
      } else {
        self->wake.wait_for(lock, s->options.idle_timeout,
                            [&] { return self->woken || s->stopping; });
      }
      if (!self->woken) {
        // Not handed anything: still on the list.
        std::erase(s->idle, self);
        if (s->queue.empty() && !s->stopping && s->threads > s->options.warm_threads)
          break;  // idle too long
      }
      continue;
    }
    std::function<void()> task = std::move(s->queue.front());
    s->queue.pop_front();
    lock.unlock();
    // A task answers for its own failures; one that still escapes ends here, not the process.
    run_reporting_failure(s->options.name, task);
    task = nullptr;  // release what the task captured before taking the lock again
    lock.lock();
    --s->unfinished;
  }
  --s->threads;
  s->retired.push_back(id);
  if (s->threads == 0) s->all_ended.notify_all();
}

void TaskPool::join_retired(Shared& s) {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (std::uint64_t id : s.retired) {
      auto it = s.workers.find(id);
      if (it == s.workers.end()) continue;
      done.push_back(std::move(it->second));
      s.workers.erase(it);
    }
    s.retired.clear();
  }
  // A retired thread has only its return left, so these joins are short.
  for (auto& t : done)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

TaskPool::TaskPool(Options options) : shared_(std::make_shared<Shared>()) {
  if (options.max_threads == 0) options.max_threads = 1;
  if (options.warm_threads > options.max_threads) options.warm_threads = options.max_threads;
  shared_->options = options;
}

TaskPool::~TaskPool() {
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake_all();
    shared_->all_ended.wait(lock, [&] { return shared_->threads == 0; });
  }
  join_retired(*shared_);
}

bool TaskPool::shutdown(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake_all();
    if (!shared_->all_ended.wait_until(lock, deadline, [&] { return shared_->threads == 0; }))
      return false;
  }
  join_retired(*shared_);
  return true;
}

void TaskPool::spawn(std::function<void()> task) {
  join_retired(*shared_);
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->queue.push_back(std::move(task));
  ++shared_->unfinished;
  if (!shared_->idle.empty()) {
    // One idle thread per task, taken off the list, so a later task never counts on it.
    const std::shared_ptr<IdleWorker> worker = std::move(shared_->idle.back());
    shared_->idle.pop_back();
    worker->woken = true;
    // Woken after the lock is let go, so the waking thread does not run into it at once.
    lock.unlock();
    worker->wake.notify_one();
    return;
  }
  // No thread is idle: the busy ones take the task when they are done, or a new one does.
  if (shared_->threads >= shared_->options.max_threads) return;
  // Started under the lock, so the thread is recorded before it can retire; it waits for the
  // lock like any worker. It holds the shared part, so the pool object may go away first.
  const std::uint64_t id = shared_->next_id++;
  try {
    shared_->workers.emplace(id, std::thread([shared = shared_, id] { worker_loop(shared, id); }));
    ++shared_->threads;
  } catch (const std::system_error&) {
    // No new thread now: a running one takes the task when it is free.
    if (shared_->threads == 0) throw;
  }
}

std::size_t TaskPool::unfinished_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->unfinished;
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->threads;
}

}  // namespace quellora
