// A fake of the tray refreshes: records each one asked for, fails on demand and can run a hook
// while a refresh is under way.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/result.h"
#include "core/state/tray_refresher.h"

namespace quellora::testing {

enum class TrayRefreshKind { phase, from_state, language };

struct RecordedTrayRefresh {
  TrayRefreshKind kind = TrayRefreshKind::phase;
  std::optional<RelayPhase> phase;     // for TrayRefreshKind::phase
  std::optional<UiLanguage> language;  // for TrayRefreshKind::language
};

class FakeTrayRefresher : public virtual TrayRefresher {
 public:
  // Each failure, once set, is answered by every later call until cleared with std::nullopt.
  void fail_refresh_tray(std::optional<Error> e) { set(refresh_error_, std::move(e)); }
  void fail_refresh_tray_from_state(std::optional<Error> e) {
    set(refresh_from_state_error_, std::move(e));
  }
  void fail_apply_ui_language(std::optional<Error> e) { set(language_error_, std::move(e)); }
  // Runs while a tray refresh is under way (before it is recorded).
  void set_on_refresh_tray(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(tray_mutex_);
    on_refresh_tray_ = std::move(hook);
  }

  std::vector<RecordedTrayRefresh> tray_refreshes() const {
    std::lock_guard<std::mutex> g(tray_mutex_);
    return tray_refreshes_;
  }
  // Every tray refresh and relabel asked for, failed ones included.
  std::size_t tray_refresh_attempts() const {
    std::lock_guard<std::mutex> g(tray_mutex_);
    return tray_refresh_attempts_;
  }
  void clear_tray_refreshes() {
    std::lock_guard<std::mutex> g(tray_mutex_);
    tray_refreshes_.clear();
    tray_refresh_attempts_ = 0;
  }

  Status refresh_tray(AppState& /*state*/, RelayPhase phase) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(tray_mutex_);
      hook = on_refresh_tray_;
    }
    if (hook) hook();
    RecordedTrayRefresh r;
    r.kind = TrayRefreshKind::phase;
    r.phase = phase;
    return record(r, refresh_error_);
  }

  Status refresh_tray_from_state(AppState& /*state*/) override {
    RecordedTrayRefresh r;
    r.kind = TrayRefreshKind::from_state;
    return record(r, refresh_from_state_error_);
  }

  Status apply_ui_language(AppState& /*state*/, UiLanguage language) override {
    RecordedTrayRefresh r;
    r.kind = TrayRefreshKind::language;
    r.language = language;
    // Like the real one, it relabels only: storing the language is the caller's business.
    return record(r, language_error_);
  }

 private:
  Status record(const RecordedTrayRefresh& r, const std::optional<Error>& failure) {
    std::lock_guard<std::mutex> g(tray_mutex_);
    ++tray_refresh_attempts_;
    if (failure) return *failure;
    tray_refreshes_.push_back(r);
    return {};
  }
  void set(std::optional<Error>& slot, std::optional<Error> e) {
    std::lock_guard<std::mutex> g(tray_mutex_);
    slot = std::move(e);
  }

  mutable std::mutex tray_mutex_;
  std::optional<Error> refresh_error_, refresh_from_state_error_, language_error_;
  std::vector<RecordedTrayRefresh> tray_refreshes_;
  std::size_t tray_refresh_attempts_ = 0;
  std::function<void()> on_refresh_tray_;
};

}  // namespace quellora::testing
