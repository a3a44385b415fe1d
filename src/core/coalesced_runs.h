// One job asked for by a stream of requests that may come faster than it runs (the tray shown
// again after each change): a request never waits for the job; requests made while a run is
// under way fold into a single next run, which reads everything afresh, so the last request
// is always followed by a whole run. The caller starts the runs wherever it likes.
#pragma once

#include <condition_variable>
#include <mutex>

namespace quellora {

class CoalescedRuns {
 public:
  // True when the caller is to start a run now: none is under way. Otherwise the run under
  // way makes one more pass after the current one.
  bool request() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
      again_ = true;
      return false;
    }
    running_ = true;
    return true;
  }

  // Asked by the run after each pass: true when a request came meanwhile (the run makes
  // another pass), false when the run ends here.
  bool another_pass() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (again_) {
      again_ = false;
      return true;
    }
    running_ = false;
    idle_.notify_all();
    return false;
  }

  // Waits until no run is under way.
  void wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  bool running_ = false;
  bool again_ = false;
};

}  // namespace quellora
