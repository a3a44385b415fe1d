// The one shared state of the host. Each part sits behind its own lock; nothing touches a
// part outside its lock. Lock order, outermost first: the async lock, the settings guard,
// the agent-check lock, the menu-refresh lock; under the menu-refresh lock the single-part
// locks are taken one at a time, and only the runtime mutex is held while the logs mutex is
// taken (for a snapshot).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/agent_availability.h"
#include "core/coalesced_runs.h"
#include "core/relay_config.h"
#include "core/result.h"
#include "core/state/async_lock.h"
#include "core/state/log_buffer.h"
#include "core/state/relay_runtime.h"
#include "core/ui_language.h"

namespace quellora {

struct TrayMenuHandles;  // the tray's native menu items, defined by the shell

class AppState;
class ManagedStates;

// The state the start-up sequence registered. Asking before that is a programming error and
// ends the process.
std::shared_ptr<AppState> managed_app_state(const ManagedStates& app);

// Holds the settings guard; dropping it releases the guard.
class SettingsSaveToken {
 public:
  explicit SettingsSaveToken(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  ~SettingsSaveToken();
  SettingsSaveToken(SettingsSaveToken&& other) noexcept = default;
  SettingsSaveToken& operator=(SettingsSaveToken&&) = delete;
  SettingsSaveToken(const SettingsSaveToken&) = delete;

 private:
  std::shared_ptr<AppState> state_;
};

class AppState : public std::enable_shared_from_this<AppState> {
 public:
  AppState(RelayConfig config, UiLanguage language);

  // Settings in force.
  RelayConfig config_snapshot() const;
  void replace_config(RelayConfig config);

  UiLanguage current_ui_language() const;
  void store_ui_language(UiLanguage language);

  bool is_paired() const;
  void set_paired(bool paired);

  bool is_recovery_required() const;
  void set_recovery_required(bool required);

  bool is_update_available() const;
  void set_update_available_flag(bool available);

  bool window_hide_recovery() const;
  void set_window_hide_recovery(bool recovered);

  // Takes the settings guard or answers "quellora:settings_save_failed".
  Result<SettingsSaveToken> begin_settings_save();
  bool settings_guard_held() const { return settings_guard_.load(); }

  // A stop of the Relay for leaving the application is in flight or done.
  bool leaving() const { return stop_in_flight.load() || relay_stopped.load(); }

  // Whether a Relay start may go ahead: refused with "quellora:relay_start_failed" while the
  // host is stopping the Relay to leave (or has), and when the caller's claim to hold the
  // settings guard does not match the guard.
  Status check_relay_start(bool caller_holds_settings_guard) const;
  // An automatic restart is scheduled only while no quit flag and no settings guard is set.
  bool automatic_restart_allowed() const;

  // The stop before leaving the application (quit, restart, exit). Taken once at a time and
  // refused with "quellora:relay_stop_failed" while in flight or after a successful stop.
  Status begin_stop_for_exit();
  // Ends what begin_stop_for_exit began: a stopped Relay refuses every later quit; a failed
  // stop clears both flags so that a later quit can try again.
  void end_stop_for_exit(bool relay_stopped);

  // Increments the config generation counter; answers the value after the increment.
  std::uint64_t next_config_generation() { return config_generation.fetch_add(1) + 1; }

  [[nodiscard]] std::unique_lock<std::mutex> lock_menu_refresh() {
    return std::unique_lock<std::mutex>(menu_refresh_);
  }

  // First-come-first-served lock with one permit held by the state-changing commands.
  AsyncLock& async_lock() { return async_lock_; }

  // Parts reached directly under their own mutex.
  std::mutex runtime_mutex;
  RelayRuntime runtime;  // guarded by runtime_mutex

  std::mutex logs_mutex;
  LogBuffer logs;  // guarded by logs_mutex

  std::mutex tray_menu_mutex;
  std::shared_ptr<TrayMenuHandles> tray_menu;  // guarded by tray_menu_mutex

  std::mutex agent_check_lock;

  std::mutex agent_availability_mutex;
  std::vector<AgentAvailability> agent_availability;  // guarded by agent_availability_mutex

  // The menu relabels that reloads hand off, so that their answers do not wait for the tray:
  // those asked for while one runs fold into one more, made for the newest reload, whose
  // config generation is kept here.
  CoalescedRuns menu_relabels;
  std::atomic<std::uint64_t> menu_relabel_generation{0};

  std::atomic<std::uint64_t> config_generation{0};
  std::atomic<bool> file_access_limited{false};
  std::atomic<bool> stop_in_flight{false};
  std::atomic<bool> relay_stopped{false};

 private:
  friend class SettingsSaveToken;

  mutable std::mutex config_mutex_;
  RelayConfig config_;
  AsyncLock async_lock_;
  std::mutex menu_refresh_;
  mutable std::mutex ui_language_mutex_;
  UiLanguage ui_language_;
  mutable std::mutex update_mutex_;
  bool update_available_ = false;
  mutable std::mutex paired_mutex_;
  bool paired_ = false;
  mutable std::mutex recovery_mutex_;
  bool recovery_required_ = false;
  mutable std::mutex window_hide_mutex_;
  bool window_hide_recovery_ = false;
  std::atomic<bool> settings_guard_{false};
};

}  // namespace quellora
