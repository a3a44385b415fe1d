/*
 * Counts accepted lines in fixed windows, each opened by the first line to arrive once the
 * previous window has run out.
 */
#include "diagnostics/performance_limiter.h"

namespace quellora {

bool PerformanceLineLimiter::try_accept(std::chrono::steady_clock::time_point now) {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  if (!window_start_ || (now >= *window_start_ && std::chrono::duration_cast<std::chrono::seconds>(
                                                      now - *window_start_) >= kWindow)) {
    window_start_ = now;
    count_ = 1;
    return true;
  }
  // Also an instant before the window's start counts against the current window.
  if (count_ >= kMaxPerWindow) return false;
  ++count_;
  return true;
}

PerformanceLineLimiter& performance_line_limiter() {
  static PerformanceLineLimiter limiter;
  return limiter;
}

}  // namespace quellora
