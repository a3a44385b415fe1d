// A fake of the page's event channel: records every event and fails on demand.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/page_events.h"
#include "core/result.h"

namespace quellora::testing {

struct RecordedEvent {
  std::string name;
  std::string payload_json;
  bool operator==(const RecordedEvent&) const = default;
};

class FakePageEvents : public virtual PageEvents {
 public:
  // Once set, the failure answers every later call until cleared with std::nullopt.
  void fail_emit_event(std::optional<Error> e) {
    std::lock_guard<std::mutex> g(events_mutex_);
    emit_error_ = std::move(e);
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard<std::mutex> g(events_mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard<std::mutex> g(events_mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard<std::mutex> g(events_mutex_);
    events_.clear();
  }

  Status emit_event(std::string_view name, const std::string& payload_json) override {
    std::lock_guard<std::mutex> g(events_mutex_);
    if (emit_error_) return *emit_error_;
    events_.push_back({std::string(name), payload_json});
    return {};
  }

 private:
  mutable std::mutex events_mutex_;
  std::optional<Error> emit_error_;
  std::vector<RecordedEvent> events_;
};

}  // namespace quellora::testing
