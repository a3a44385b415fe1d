// A lock with one permit whose waiters are served in the order they asked. The state-changing
// commands hold it for their whole body. A waiter is a queued callback rather than a parked
// thread, so any number of commands can wait without tying up the workers that the other
// commands need.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

namespace quellora {

class AsyncLock {
 public:
  class Permit {
   public:
    explicit Permit(AsyncLock* lock) : lock_(lock) {}
    Permit(Permit&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Permit& operator=(Permit&&) = delete;
    Permit(const Permit&) = delete;
    ~Permit() {
      if (lock_ != nullptr) lock_->release();
    }

   private:
    AsyncLock* lock_;
  };

  using Waiter = std::function<void(Permit)>;

  // Queues `granted` for the permit, first come first served, and returns at once. `granted`
  // runs on this thread when the lock is free, otherwise on the thread that gives the permit
  // back, right as it does so; it should only hand the permit on to where the work is done.
  // The lock must outlive the permit.
  void acquire_then(Waiter granted) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (held_) {
        waiters_.push_back(std::move(granted));
        return;
      }
      held_ = true;
    }
    granted(Permit(this));
  }

  // Waits on this thread for the permit, in the same queue.
  [[nodiscard]] Permit acquire() {
    std::promise<Permit> promise;
    std::future<Permit> future = promise.get_future();
    acquire_then([&promise](Permit permit) { promise.set_value(std::move(permit)); });
    return future.get();
  }

  // How many callers wait for the permit (the holder not counted).
  std::uint64_t waiting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return waiters_.size();
  }

 private:
  void release() {
    Waiter next;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // Still held: the permit passes straight to the next waiter, so nobody can slip in
    // between.
    next(Permit(this));
  }

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace quellora
