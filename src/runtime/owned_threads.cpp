#include "runtime/owned_threads.h"

#include <pthread.h>

#include <condition_variable>
#include <exception>

#include "runtime/task_pool.h"

namespace quellora {

struct OwnedThreads::TaskCount {
  std::mutex mutex;
  std::condition_variable none_left;
  std::size_t unfinished = 0;
};

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> lock(mutex);
  // Only a stop request ends the wait early: nothing else notifies this variable.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void name_this_thread(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

OwnedThreads::OwnedThreads() : tasks_(std::make_shared<TaskCount>()) {}

OwnedThreads::~OwnedThreads() {
  stop_and_join();
}

void OwnedThreads::start(std::string name, std::function<void(std::stop_token)> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return;
  threads_.emplace_back([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    name_this_thread(name);
    body(std::move(stop));
  });
}

void OwnedThreads::spawn(TaskPool& pool, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    std::lock_guard<std::mutex> count(tasks_->mutex);
    ++tasks_->unfinished;
  }
  pool.spawn([tasks = tasks_, task = std::move(task)]() mutable {
    // A task that fails is counted out all the same, or the owner would wait for it forever;
    // its failure goes on to the pool once the task is let go.
    std::exception_ptr failure;
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    task = nullptr;  // what it captured goes before the owner may
    {
      std::lock_guard<std::mutex> lock(tasks->mutex);
      if (--tasks->unfinished == 0) tasks->none_left.notify_all();
    }
    if (failure) std::rethrow_exception(failure);
  });
}

void OwnedThreads::wait_for_tasks() {
  std::unique_lock<std::mutex> lock(tasks_->mutex);
  tasks_->none_left.wait(lock, [this] { return tasks_->unfinished == 0; });
}

void OwnedThreads::stop_and_join() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    threads.swap(threads_);
  }
  for (auto& t : threads) t.request_stop();
  // Joined outside the mutex: a body may start nothing, but it may ask for size().
  for (auto& t : threads)
    if (t.joinable()) t.join();
  wait_for_tasks();
}

std::size_t OwnedThreads::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

}  // namespace quellora
