// A fake application handle for tests: records what the logic asked of the desktop (events,
// tray refreshes, login-item changes, window reveals), lets a test make any call fail, and
// runs main-thread and blocking tasks inline unless told to hold blocking tasks back.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"

namespace quellora::testing {

struct RecordedEvent {
  std::string name;
  std::string payload_json;
  bool operator==(const RecordedEvent&) const = default;
};

enum class TrayRefreshKind { phase, from_state, language };

struct RecordedTrayRefresh {
  TrayRefreshKind kind = TrayRefreshKind::phase;
  std::optional<RelayPhase> phase;     // for TrayRefreshKind::phase
  std::optional<UiLanguage> language;  // for TrayRefreshKind::language
};

class FakeAppHandle : public AppHandle {
 public:
  FakeAppHandle() = default;
  explicit FakeAppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  // ---- set-up ----
  void set_app_state(std::shared_ptr<AppState> state) {
    std::lock_guard<std::mutex> g(mutex_);
    state_ = std::move(state);
  }
  // Each failure, once set, is answered by every later call until cleared with std::nullopt.
  void fail_emit_event(std::optional<Error> e) { set(emit_error_, std::move(e)); }
  void fail_refresh_tray(std::optional<Error> e) { set(refresh_error_, std::move(e)); }
  void fail_refresh_tray_from_state(std::optional<Error> e) {
    set(refresh_from_state_error_, std::move(e));
  }
  void fail_apply_ui_language(std::optional<Error> e) { set(language_error_, std::move(e)); }
  void fail_autostart_query(std::optional<Error> e) { set(autostart_query_error_, std::move(e)); }
  void fail_autostart_set(std::optional<Error> e) { set(autostart_set_error_, std::move(e)); }
  void fail_reveal_main_window(std::optional<Error> e) { set(reveal_error_, std::move(e)); }
  void fail_app_data_dir(std::optional<Error> e) { set(app_data_error_, std::move(e)); }
  void fail_diagnostics_dir(std::optional<Error> e) { set(diagnostics_error_, std::move(e)); }

  void set_autostart_enabled(bool enabled) {
    std::lock_guard<std::mutex> g(mutex_);
    autostart_enabled_ = enabled;
  }
  void set_version(std::string version) {
    std::lock_guard<std::mutex> g(mutex_);
    version_ = std::move(version);
  }
  void set_app_data_dir(std::filesystem::path p) {
    std::lock_guard<std::mutex> g(mutex_);
    app_data_dir_ = std::move(p);
  }
  void set_diagnostics_dir(std::filesystem::path p) {
    std::lock_guard<std::mutex> g(mutex_);
    diagnostics_dir_ = std::move(p);
  }
  void set_documents_dir(std::optional<std::filesystem::path> p) {
    std::lock_guard<std::mutex> g(mutex_);
    documents_dir_ = std::move(p);
  }
  void set_relay_executable(std::filesystem::path p) {
    std::lock_guard<std::mutex> g(mutex_);
    relay_executable_ = std::move(p);
  }
  // Runs while a tray refresh is under way (before it is recorded).
  void set_on_refresh_tray(std::function<void()> hook) {
    std::lock_guard<std::mutex> g(mutex_);
    on_refresh_tray_ = std::move(hook);
  }
  // Holds blocking tasks in a queue (run them with run_pending_blocking) instead of running
  // them inline, or runs each on a new thread that the fake joins on destruction.
  enum class BlockingMode { inline_run, queue, thread };
  void set_blocking_mode(BlockingMode mode) {
    std::lock_guard<std::mutex> g(mutex_);
    blocking_mode_ = mode;
  }

  // ---- what was recorded ----
  std::vector<RecordedEvent> events() const {
    std::lock_guard<std::mutex> g(mutex_);
    return events_;
  }
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<RecordedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<RecordedTrayRefresh> tray_refreshes() const {
    std::lock_guard<std::mutex> g(mutex_);
    return tray_refreshes_;
  }
  std::vector<bool> autostart_set_calls() const {
    std::lock_guard<std::mutex> g(mutex_);
    return autostart_set_calls_;
  }
  // Every tray refresh and relabel asked for, failed ones included.
  std::size_t tray_refresh_attempts() const {
    std::lock_guard<std::mutex> g(mutex_);
    return tray_refresh_attempts_;
  }
  std::size_t autostart_query_count() const {
    std::lock_guard<std::mutex> g(mutex_);
    return autostart_query_count_;
  }
  std::size_t reveal_count() const {
    std::lock_guard<std::mutex> g(mutex_);
    return reveal_count_;
  }
  std::size_t main_thread_task_count() const {
    std::lock_guard<std::mutex> g(mutex_);
    return main_thread_tasks_;
  }
  std::size_t pending_blocking_count() const {
    std::lock_guard<std::mutex> g(mutex_);
    return pending_blocking_.size();
  }
  void clear_records() {
    std::lock_guard<std::mutex> g(mutex_);
    events_.clear();
    tray_refreshes_.clear();
    tray_refresh_attempts_ = 0;
    autostart_set_calls_.clear();
    autostart_query_count_ = 0;
    reveal_count_ = 0;
    main_thread_tasks_ = 0;
  }
  // Runs the held blocking tasks (and any they add) in order; answers how many ran.
  std::size_t run_pending_blocking() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (pending_blocking_.empty()) return ran;
        task = std::move(pending_blocking_.front());
        pending_blocking_.erase(pending_blocking_.begin());
      }
      task();
      ++ran;
    }
  }
  // Waits for the tasks started in BlockingMode::thread.
  void join_blocking_threads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  ~FakeAppHandle() override { join_blocking_threads(); }

  // ---- AppHandle ----
  std::shared_ptr<AppState> app_state() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return state_;
  }

  Status emit_event(std::string_view name, const std::string& payload_json) override {
    std::lock_guard<std::mutex> g(mutex_);
    if (emit_error_) return *emit_error_;
    events_.push_back({std::string(name), payload_json});
    return {};
  }

  Status refresh_tray(AppState& /*state*/, RelayPhase phase) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> g(mutex_);
      hook = on_refresh_tray_;
    }
    if (hook) hook();
    RecordedTrayRefresh r;
    r.kind = TrayRefreshKind::phase;
    r.phase = phase;
    std::lock_guard<std::mutex> g(mutex_);
    ++tray_refresh_attempts_;
    if (refresh_error_) return *refresh_error_;
    tray_refreshes_.push_back(r);
    return {};
  }

  Status refresh_tray_from_state(AppState& /*state*/) override {
    RecordedTrayRefresh r;
    r.kind = TrayRefreshKind::from_state;
    std::lock_guard<std::mutex> g(mutex_);
    ++tray_refresh_attempts_;
    if (refresh_from_state_error_) return *refresh_from_state_error_;
    tray_refreshes_.push_back(r);
    return {};
  }

  Status apply_ui_language(AppState& /*state*/, UiLanguage language) override {
    RecordedTrayRefresh r;
    r.kind = TrayRefreshKind::language;
    r.language = language;
    // Like the real one, it relabels only: storing the language is the caller's business.
    std::lock_guard<std::mutex> g(mutex_);
    ++tray_refresh_attempts_;
    if (language_error_) return *language_error_;
    tray_refreshes_.push_back(r);
    return {};
  }

  Result<bool> autostart_is_enabled() override {
    std::lock_guard<std::mutex> g(mutex_);
    ++autostart_query_count_;
    if (autostart_query_error_) return *autostart_query_error_;
    return autostart_enabled_;
  }

  Status autostart_set_enabled(bool enabled) override {
    std::lock_guard<std::mutex> g(mutex_);
    autostart_set_calls_.push_back(enabled);
    if (autostart_set_error_) return *autostart_set_error_;
    autostart_enabled_ = enabled;
    return {};
  }

  Status reveal_main_window() override {
    std::lock_guard<std::mutex> g(mutex_);
    ++reveal_count_;
    if (reveal_error_) return *reveal_error_;
    return {};
  }

  std::string version() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return version_;
  }

  Result<std::filesystem::path> app_data_dir() const override {
    std::lock_guard<std::mutex> g(mutex_);
    if (app_data_error_) return *app_data_error_;
    return app_data_dir_;
  }
  Result<std::filesystem::path> diagnostics_dir() const override {
    std::lock_guard<std::mutex> g(mutex_);
    if (diagnostics_error_) return *diagnostics_error_;
    return diagnostics_dir_;
  }
  std::optional<std::filesystem::path> documents_dir() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return documents_dir_;
  }
  std::filesystem::path relay_executable() const override {
    std::lock_guard<std::mutex> g(mutex_);
    return relay_executable_;
  }

  void run_on_main_thread(const std::function<void()>& task) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      ++main_thread_tasks_;
    }
    task();
  }
  void post_to_main_thread(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      ++main_thread_tasks_;
    }
    task();
  }
  void spawn_blocking(std::function<void()> task) override {
    std::unique_lock<std::mutex> g(mutex_);
    switch (blocking_mode_) {
      case BlockingMode::queue:
        pending_blocking_.push_back(std::move(task));
        return;
      case BlockingMode::thread:
        threads_.emplace_back(std::move(task));
        return;
      case BlockingMode::inline_run:
        break;
    }
    g.unlock();
    task();
  }

 private:
  void set(std::optional<Error>& slot, std::optional<Error> e) {
    std::lock_guard<std::mutex> g(mutex_);
    slot = std::move(e);
  }

  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
  std::optional<Error> emit_error_, refresh_error_, refresh_from_state_error_, language_error_,
      autostart_query_error_, autostart_set_error_, reveal_error_, app_data_error_,
      diagnostics_error_;
  bool autostart_enabled_ = false;
  std::string version_ = "0.0.0-test";
  std::filesystem::path app_data_dir_ = "/nonexistent/quellora-data";
  std::filesystem::path diagnostics_dir_ = "/nonexistent/quellora-logs";
  std::optional<std::filesystem::path> documents_dir_;
  std::filesystem::path relay_executable_ = "/nonexistent/quellora-core";
  BlockingMode blocking_mode_ = BlockingMode::inline_run;
  std::vector<std::function<void()>> pending_blocking_;
  std::vector<std::thread> threads_;
  std::vector<RecordedEvent> events_;
  std::vector<RecordedTrayRefresh> tray_refreshes_;
  std::vector<bool> autostart_set_calls_;
  std::size_t tray_refresh_attempts_ = 0;
  std::function<void()> on_refresh_tray_;
  std::size_t autostart_query_count_ = 0;
  std::size_t reveal_count_ = 0;
  std::size_t main_thread_tasks_ = 0;
};

}  // namespace quellora::testing
