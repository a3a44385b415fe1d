/*
 * Turns a click on a keep-awake menu item into a changed choice, then refreshes the menu, emits
 * the change event and shows at most one message. The refresh and the event follow a failed change
 * as well.
 */
#include "shell/keep_awake/keep_awake_menu_events.h"

#include <optional>

#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "shell/keep_awake/keep_awake_change.h"
#include "shell/report_error.h"
#include "shell/tray/keep_awake_menu.h"
#include "shell/tray/keep_awake_texts.h"

namespace quellora {

bool handle_keep_awake_menu_event(AppHandle& app, const std::string& id) {
  // Stays empty for the lock item, which tells the callback below to flip prevent_lock instead of
  // setting a mode.
  std::optional<KeepAwakeMode> mode;
  for (const KeepAwakeModeRow& row : kKeepAwakeModeTable)
    if (id == row.id) mode = row.mode;
  if (!mode && id != kPreventAutomaticLockId) return false;

  // The texts of the language in force when the click arrived.
  std::shared_ptr<AppState> state = app.app_state();
  const Copy& texts = keep_awake_texts(state ? state->current_ui_language() : kUiLanguageEnglish);

  // This failure stands if there is no managed object to change.
  Result<KeepAwakeStatus> changed = error_code("keep_awake_failed");
  if (std::shared_ptr<KeepAwake> keep_awake = managed_keep_awake(app)) {
    changed = change_keep_awake(*keep_awake, [&mode](const KeepAwakePreferences& current) {
      if (mode) return KeepAwakePreferences{*mode, current.prevent_lock};
      return KeepAwakePreferences{current.mode, !current.prevent_lock};
    });
  }
  // The native check item toggled its own mark; the refresh puts every mark back in line.
  const Status refreshed = refresh_keep_awake_menu(app);
  (void)app.emit_event(kKeepAwakeChangedEvent, "null");

  // A failed change takes precedence; otherwise an error flag in the new status or a failed
  // refresh selects the general message.
  const std::string* message = nullptr;
  if (!changed.ok())
    message = &texts.keepAwakeSaveError;
  else if (changed->error || !refreshed.ok())
    message = &texts.keepAwakeError;
  if (message != nullptr) (void)app.show_message_dialog(texts.keepAwakeTitle, *message);
  return true;
}

}  // namespace quellora
