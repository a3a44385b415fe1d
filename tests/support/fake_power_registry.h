// A power-assertion registry in memory: counts the live assertions, records the releases in
// order and the wait limit each creation ran under, and lets a test inject failures and
// changes made from outside.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/power_assertions.h"

namespace quellora::testing {

class FakePowerRegistry : public PowerAssertionRegistry {
 public:
  struct Live {
    std::string type;
    std::string name;
    std::int64_t level = kAssertionLevelOn;
  };

  // ---- injections (take the registry's lock through the setters when threads run) ----
  std::optional<std::string> power_source = std::string(kAcPower);
  bool fail_create = false;
  // Live assertions look gone: no properties, and setting the level answers not-found.
  bool hide_assertions = false;
  // Properties cannot be read; setting the level answers `set_level_answer`.
  bool unreadable = false;
  PowerReturn set_level_answer = PowerReturn::failed;
  // Answered by release instead of releasing; `failed` keeps the assertion live.
  std::optional<PowerReturn> release_answer;

  void set_power_source(std::optional<std::string> source) {
    std::lock_guard<std::mutex> g(mutex_);
    power_source = std::move(source);
  }
  void set_outside_level(PowerAssertionId id, std::int64_t level) {
    std::lock_guard<std::mutex> g(mutex_);
    live_.at(id).level = level;
  }
  void remove_outside(PowerAssertionId id) {
    std::lock_guard<std::mutex> g(mutex_);
    live_.erase(id);
  }

  // ---- what happened ----
  std::size_t live_count() const {
    std::lock_guard<std::mutex> g(mutex_);
    return live_.size();
  }
  bool is_live(PowerAssertionId id) const {
    std::lock_guard<std::mutex> g(mutex_);
    return live_.count(id) != 0;
  }
  std::optional<Live> live(PowerAssertionId id) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = live_.find(id);
    if (it == live_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<PowerAssertionId> releases() const {
    std::lock_guard<std::mutex> g(mutex_);
    return released_;
  }
  int creations() const {
    std::lock_guard<std::mutex> g(mutex_);
    return created_;
  }
  // The wait limit in force at each try to create, failed ones included.
  std::vector<std::optional<std::chrono::milliseconds>> creation_limits() const {
    std::lock_guard<std::mutex> g(mutex_);
    return creation_limits_;
  }
  std::optional<std::chrono::milliseconds> wait_limit() const {
    std::lock_guard<std::mutex> g(mutex_);
    return wait_limit_;
  }

  // ---- PowerAssertionRegistry ----
  std::optional<PowerAssertionId> create(std::string_view type, std::string_view name) override {
    std::lock_guard<std::mutex> g(mutex_);
    creation_limits_.push_back(wait_limit_);
    if (fail_create) return std::nullopt;
    ++created_;
    const PowerAssertionId id = next_id_++;
    live_[id] = Live{std::string(type), std::string(name)};
    return id;
  }
  std::optional<PowerAssertionProperties> copy_properties(PowerAssertionId id) override {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = live_.find(id);
    if (it == live_.end() || hide_assertions || unreadable) return std::nullopt;
    return PowerAssertionProperties{it->second.type, it->second.name, it->second.level};
  }
  PowerReturn set_level(PowerAssertionId id, std::int64_t level) override {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = live_.find(id);
    if (it == live_.end() || hide_assertions) return PowerReturn::not_found;
    if (unreadable) return set_level_answer;
    it->second.level = level;
    return PowerReturn::success;
  }
  PowerReturn release(PowerAssertionId id) override {
    std::lock_guard<std::mutex> g(mutex_);
    if (release_answer) {
      if (*release_answer != PowerReturn::failed) live_.erase(id);
      return *release_answer;
    }
    if (live_.erase(id) == 0) return PowerReturn::not_found;
    released_.push_back(id);
    return PowerReturn::success;
  }
  std::optional<std::string> providing_power_source() override {
    std::lock_guard<std::mutex> g(mutex_);
    return power_source;
  }
  void limit_waits(std::optional<std::chrono::milliseconds> per_service) override {
    std::lock_guard<std::mutex> g(mutex_);
    wait_limit_ = per_service;
  }

 private:
  mutable std::mutex mutex_;
  std::map<PowerAssertionId, Live> live_;
  std::vector<PowerAssertionId> released_;
  PowerAssertionId next_id_ = 1;
  int created_ = 0;
  std::vector<std::optional<std::chrono::milliseconds>> creation_limits_;
  std::optional<std::chrono::milliseconds> wait_limit_;
};

}  // namespace quellora::testing
