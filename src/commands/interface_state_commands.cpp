// The window's commands that change the interface around the page: the language of the
// native menus, the tray's update item and the login item.
#include <mutex>

#include "commands/command_bodies.h"
#include "core/language.h"
#include "core/settings/settings_file.h"
#include "core/state/app_state.h"
#include "core/state/settings_folders.h"
#include "core/state/state_sink.h"

namespace quellora {

CommandResult set_ui_language_command(StateSink& app, const StatePtr& state_ptr,
                                      std::string language) {
  // The router holds the async lock around this call.
  AppState& state = *state_ptr;
  const Error failed = error_code("language_failed");
  const UiLanguage next = ui_language_index(language);
  if (next >= kUiLanguageCount) return failed;
  const std::string code(kUiLanguageCodes[next]);

  // Counted before anything changes, so a reload that read the files earlier keeps out.
  state.next_config_generation();
  auto menu = state.lock_menu_refresh();
  const UiLanguage previous = state.current_ui_language();
  RelayConfig record = state.config_snapshot();

  if (previous == next && record.ui_language == code) {
    // Nothing to store: the file stays untouched.
    if (!app.apply_ui_language(state, next)) return failed;
    return std::string("null");
  }

  const auto restore = [&] {
    state.store_ui_language(previous);
    (void)app.apply_ui_language(state, previous);
  };
  state.store_ui_language(next);
  if (!app.apply_ui_language(state, next)) {
    restore();
    return failed;
  }
  record.ui_language = code;
  if (!save_config(app_settings_folders(app), record)) {
    restore();
    return failed;
  }
  state.next_config_generation();
  state.replace_config(std::move(record));
  return std::string("null");
}

CommandResult set_update_available_command(TrayRefresher& app, const StatePtr& state_ptr,
                                           bool available) {
  AppState& state = *state_ptr;
  const Error failed = error_code("update_failed");
  auto menu = state.lock_menu_refresh();
  const bool previous = state.is_update_available();
  if (available != previous) state.set_update_available_flag(available);
  if (!app.refresh_tray_from_state(state)) {
    if (available != previous) {
      state.set_update_available_flag(previous);
      (void)app.refresh_tray_from_state(state);
    }
    return failed;
  }
  return std::string("null");
}

CommandResult set_launch_at_login_command(LoginItem& app, bool enabled) {
  // The login item is a file in the user's autostart folder: no outside program runs here, so
  // the main thread is held only for a small local write.
  const Error failed = error_code("autostart_failed");
  if (enabled && !app.autostart_set_enabled(true)) {
    (void)app.autostart_set_enabled(false);
    return failed;
  }
  if (!enabled) (void)app.autostart_set_enabled(false);
  const Result<bool> now = app.autostart_is_enabled();
  if (!now || *now != enabled) {
    (void)app.autostart_set_enabled(false);
    return failed;
  }
  return std::string(enabled ? "true" : "false");
}

}  // namespace quellora
