// A fake login item: remembers the setting, records every change and fails on demand.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "core/login_item.h"
#include "core/result.h"

namespace quellora::testing {

// Keeps an on/off setting in memory that the code under test reads and changes through the
// LoginItem calls, while the test presets it, injects errors and reads back what was asked. One
// mutex guards the setting, the errors and the records.
class FakeLoginItem : public virtual LoginItem {
 public:
  // Each failure, once set, is answered by every later call until cleared with std::nullopt.
  void fail_autostart_query(std::optional<Error> e) {
    std::lock_guard<std::mutex> g(login_mutex_);
    autostart_query_error_ = std::move(e);
  }
  void fail_autostart_set(std::optional<Error> e) {
    std::lock_guard<std::mutex> g(login_mutex_);
    autostart_set_error_ = std::move(e);
  }
  // Changes the setting as if from outside: it is not recorded and an injected error does not stop
  // it.
  void set_autostart_enabled(bool enabled) {
    std::lock_guard<std::mutex> g(login_mutex_);
    autostart_enabled_ = enabled;
  }

  std::vector<bool> autostart_set_calls() const {
    std::lock_guard<std::mutex> g(login_mutex_);
    return autostart_set_calls_;
  }
  std::size_t autostart_query_count() const {
    std::lock_guard<std::mutex> g(login_mutex_);
    return autostart_query_count_;
  }
  // Clears the records only; the setting and injected errors stay.
  void clear_login_item_calls() {
    std::lock_guard<std::mutex> g(login_mutex_);
    autostart_set_calls_.clear();
    autostart_query_count_ = 0;
  }

  Result<bool> autostart_is_enabled() override {
    std::lock_guard<std::mutex> g(login_mutex_);
    ++autostart_query_count_;
    if (autostart_query_error_) return *autostart_query_error_;
    return autostart_enabled_;
  }

  Status autostart_set_enabled(bool enabled) override {
    std::lock_guard<std::mutex> g(login_mutex_);
    // Recorded before the error check, so refused attempts count too: with the setting false and
    // an error set, a call with true leaves {true} in the records and the setting false.
    autostart_set_calls_.push_back(enabled);
    if (autostart_set_error_) return *autostart_set_error_;
    autostart_enabled_ = enabled;
    return {};
  }

 private:
  mutable std::mutex login_mutex_;
  std::optional<Error> autostart_query_error_, autostart_set_error_;
  bool autostart_enabled_ = false;
  std::vector<bool> autostart_set_calls_;
  std::size_t autostart_query_count_ = 0;
};

}  // namespace quellora::testing
