// The in-memory log that the window shows: the last 80 entries, oldest first.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace quellora {

enum class LogLevel { info, error };

struct LogEntry {
  std::string timestamp;  // RFC 3339, UTC
  LogLevel level = LogLevel::info;
  std::string message;
};

class LogBuffer {
 public:
  static constexpr std::size_t kCapacity = 80;

  // Appends, dropping the oldest entry when full.
  void push(LogEntry entry) {
    if (entries_.size() == kCapacity) entries_.pop_front();
    entries_.push_back(std::move(entry));
  }
  const std::deque<LogEntry>& entries() const { return entries_; }

 private:
  std::deque<LogEntry> entries_;
};

}  // namespace quellora
