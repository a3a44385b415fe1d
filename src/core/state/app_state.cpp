/*
 * Guards the host's shared values with one mutex each, and its getters return copies, so no caller
 * keeps a reference into guarded data. Two claims use atomics instead: the settings guard, held
 * through a token, and the stop before leaving, opened by begin_stop_for_exit and closed by
 * end_stop_for_exit. Both decide whether the Relay may start or restart.
 */
#include "core/state/app_state.h"

#include <cstdio>
#include <cstdlib>

#include "core/state/managed_states.h"

namespace quellora {

std::shared_ptr<AppState> managed_app_state(const ManagedStates& app) {
  std::shared_ptr<AppState> state = app.app_state();
  if (!state) {
    std::fputs("the shared state was asked for before it was registered\n", stderr);
    std::abort();
  }
  return state;
}

SettingsSaveToken::~SettingsSaveToken() {
  // A moved-from token holds a null pointer, so only the token that owns the state last clears the
  // guard.
  if (state_) state_->settings_guard_.store(false);
}

AppState::AppState(RelayConfig config, UiLanguage language)
    : config_(std::move(config)), ui_language_(language) {}

RelayConfig AppState::config_snapshot() const {
  std::lock_guard<std::mutex> guard(config_mutex_);
  return config_;
}

void AppState::replace_config(RelayConfig config) {
  std::lock_guard<std::mutex> guard(config_mutex_);
  config_ = std::move(config);
}

UiLanguage AppState::current_ui_language() const {
  std::lock_guard<std::mutex> guard(ui_language_mutex_);
  return ui_language_;
}

void AppState::store_ui_language(UiLanguage language) {
  std::lock_guard<std::mutex> guard(ui_language_mutex_);
  ui_language_ = language;
}

bool AppState::is_paired() const {
  std::lock_guard<std::mutex> guard(paired_mutex_);
  return paired_;
}

void AppState::set_paired(bool paired) {
  std::lock_guard<std::mutex> guard(paired_mutex_);
  paired_ = paired;
}

bool AppState::is_recovery_required() const {
  std::lock_guard<std::mutex> guard(recovery_mutex_);
  return recovery_required_;
}

void AppState::set_recovery_required(bool required) {
  std::lock_guard<std::mutex> guard(recovery_mutex_);
  recovery_required_ = required;
}

bool AppState::is_update_available() const {
  std::lock_guard<std::mutex> guard(update_mutex_);
  return update_available_;
}

void AppState::set_update_available_flag(bool available) {
  std::lock_guard<std::mutex> guard(update_mutex_);
  update_available_ = available;
}

bool AppState::window_hide_recovery() const {
  std::lock_guard<std::mutex> guard(window_hide_mutex_);
  return window_hide_recovery_;
}

void AppState::set_window_hide_recovery(bool recovered) {
  std::lock_guard<std::mutex> guard(window_hide_mutex_);
  window_hide_recovery_ = recovered;
}

// Of two simultaneous callers one swaps false for true and the other fails at once instead of
// waiting. The token shares ownership, so the state outlives it; this needs an AppState already
// owned by a shared_ptr.
Result<SettingsSaveToken> AppState::begin_settings_save() {
  bool expected = false;
  if (!settings_guard_.compare_exchange_strong(expected, true)) {
    return error_code("settings_save_failed");
  }
  return SettingsSaveToken(shared_from_this());
}

Status AppState::check_relay_start(bool caller_holds_settings_guard) const {
  if (leaving()) return error_code("relay_start_failed");
  // A claim of false with the guard set means a save is running elsewhere; a claim of true with it
  // clear means the caller lost or never had it. Both are refused.
  if (settings_guard_.load() != caller_holds_settings_guard) {
    return error_code("relay_start_failed");
  }
  return {};
}

bool AppState::automatic_restart_allowed() const {
  return !leaving() && !settings_guard_.load();
}

// Each success must be followed by end_stop_for_exit, or leaving() stays true and Relay starts
// stay refused.
Status AppState::begin_stop_for_exit() {
  if (relay_stopped.load()) return error_code("relay_stop_failed");
  bool expected = false;
  if (!stop_in_flight.compare_exchange_strong(expected, true)) {
    return error_code("relay_stop_failed");
  }
  // A stop that finished between the first test and taking the flag still wins.
  if (relay_stopped.load()) {
    stop_in_flight.store(false);
    return error_code("relay_stop_failed");
  }
  return {};
}

void AppState::end_stop_for_exit(bool stopped) {
  // Stored before the flag is cleared: the other way round, leaving() could briefly answer false
  // after a successful stop.
  relay_stopped.store(stopped);
  stop_in_flight.store(false);
}

}  // namespace quellora
