// A lock with one permit whose waiters are served in the order they asked. The state-changing
// commands hold it for their whole body.
#pragma once

#include <condition_variable>
#include <cstdint>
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

  // Waits for the permit, first come first served.
  [[nodiscard]] Permit acquire() {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(guard, [&] { return serving_ == ticket; });
    return Permit(this);
  }

  // How many callers wait for the permit (the holder not counted).
  std::uint64_t waiting() const {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::uint64_t queued = next_ticket_ - serving_;
    return queued == 0 ? 0 : queued - 1;
  }

 private:
  void release() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      ++serving_;
    }
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace quellora
