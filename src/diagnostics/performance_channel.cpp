/*
 * A bounded queue under one mutex, with a condition variable that wakes the receiver, and a
 * process-wide pointer to one such queue under a mutex of its own. Senders take a shared copy of
 * that pointer, so replacing it never destroys a channel in the middle of a send.
 */
#include "diagnostics/performance_channel.h"

namespace quellora {

bool PerformanceChannel::try_send(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || lines_.size() >= capacity_) return false;
    lines_.push_back(std::move(line));
  }
  ready_.notify_one();
  return true;
}

PerformanceChannel::Received PerformanceChannel::receive_until(
    std::chrono::steady_clock::time_point deadline, std::string& line) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked again after each wake-up, so a spurious one does not end the wait
  // early.
  ready_.wait_until(lock, deadline, [&] { return !lines_.empty() || closed_; });
  if (!lines_.empty()) {
    line = std::move(lines_.front());
    lines_.pop_front();
    return Received::line;
  }
  return closed_ ? Received::closed : Received::timed_out;
}

void PerformanceChannel::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  // Wakes all waiting receivers, since closing concerns each of them, not one.
  ready_.notify_all();
}

std::size_t PerformanceChannel::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

namespace {
std::mutex g_channel_mutex;
std::shared_ptr<PerformanceChannel> g_channel;
}  // namespace

std::shared_ptr<PerformanceChannel> performance_channel() {
  std::lock_guard<std::mutex> lock(g_channel_mutex);
  return g_channel;
}

void set_performance_channel(std::shared_ptr<PerformanceChannel> channel) {
  std::lock_guard<std::mutex> lock(g_channel_mutex);
  g_channel = std::move(channel);
}

void send_performance_record(std::string line) {
  if (auto channel = performance_channel()) (void)channel->try_send(std::move(line));
}

}  // namespace quellora
