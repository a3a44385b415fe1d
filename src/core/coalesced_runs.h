// One job asked for by a stream of requests that may come faster than it runs (the tray shown
// again after each change): a request never waits for the job; requests made while a run is
// under way fold into a single next run, which reads everything afresh, so the last request
// is always followed by a whole run. The caller starts the runs wherever it likes.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/scope_exit.h"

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

  // The run that request() told its caller to start: `pass` again while requests came during
  // the last one. A pass that an exception ends ends the run with it, so the next request
  // starts a new run rather than fold into one that no longer runs.
  template <class Pass>
  void run(Pass pass) {
    ScopeExit unwound([this] { end_run(); });
    do {
      pass();
    } while (another_pass());
    unwound.release();
  }

  // Waits until no run is under way.
  void wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
  }

 private:
  // True when a request came during the pass (the run makes another), false when the run
  // ends here.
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

  void end_run() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    again_ = false;
    idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  bool running_ = false;
  bool again_ = false;
};

}  // namespace quellora
