// The bounded hand-over of performance lines from the Relay output monitors to the sampler
// thread. Sending never waits: a full channel drops the line, so the sampler can never hold
// up a monitor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quellora {

class PerformanceChannel {
 public:
  static constexpr std::size_t kCapacity = 128;

  explicit PerformanceChannel(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // False when the channel is full or closed.
  bool try_send(std::string line);

  enum class Received { line, timed_out, closed };
  // Waits for a line until `deadline`; a closed channel still hands out what it holds.
  Received receive_until(std::chrono::steady_clock::time_point deadline, std::string& line);

  void close();
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// The sending end kept process-wide once the start-up sequence made it; null before.
std::shared_ptr<PerformanceChannel> performance_channel();
void set_performance_channel(std::shared_ptr<PerformanceChannel> channel);

// Hands a record to the channel when it exists; drops it otherwise or when full.
void send_performance_record(std::string line);

}  // namespace quellora
