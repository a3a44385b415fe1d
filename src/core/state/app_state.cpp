#include "core/state/app_state.h"

namespace quellora {

SettingsSaveToken::~SettingsSaveToken() {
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

Result<SettingsSaveToken> AppState::begin_settings_save() {
  bool expected = false;
  if (!settings_guard_.compare_exchange_strong(expected, true)) {
    return error_code("settings_save_failed");
  }
  return SettingsSaveToken(shared_from_this());
}

}  // namespace quellora
