#include "runtime/owned_threads.h"

#include <pthread.h>

#include <condition_variable>

namespace quellora {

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
}

std::size_t OwnedThreads::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

}  // namespace quellora
