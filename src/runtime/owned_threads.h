// Long-lived threads with an owner: each is started with a stop token and a name, and the
// owner asks them to stop and joins them before the process ends, so no thread of the host
// outlives the objects it uses.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace quellora {

// Sleeps `duration`, or less when a stop is requested; answers false when stopped.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration);

// Names the calling thread (the kernel keeps at most 15 bytes of it).
void name_this_thread(const std::string& name);

class OwnedThreads {
 public:
  OwnedThreads() = default;
  // Stops and joins whatever still runs.
  ~OwnedThreads();
  OwnedThreads(const OwnedThreads&) = delete;
  OwnedThreads& operator=(const OwnedThreads&) = delete;

  // Starts `body` on a thread called `name`; the body ends soon after its token asks it to.
  // After stop_and_join nothing starts any more.
  void start(std::string name, std::function<void(std::stop_token)> body);

  // Asks every thread to stop, then joins them.
  void stop_and_join();

  // Threads started and not joined yet.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::jthread> threads_;
  bool stopped_ = false;
};

}  // namespace quellora
