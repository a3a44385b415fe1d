// The rate limit on the Relay's performance lines: at most 64 accepted in any 15-second
// window, for all runs together, counted before a line is parsed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quellora {

class PerformanceLineLimiter {
 public:
  static constexpr std::uint32_t kMaxPerWindow = 64;
  static constexpr std::chrono::seconds kWindow{15};

  // Answers whether the line at `now` may go on. Never waits: a limiter busy on another
  // thread drops the line.
  bool try_accept(std::chrono::steady_clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> window_start_;
  std::uint32_t count_ = 0;
};

// The one limiter of the process.
PerformanceLineLimiter& performance_line_limiter();

}  // namespace quellora
