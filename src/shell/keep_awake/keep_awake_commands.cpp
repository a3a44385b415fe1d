#include "shell/keep_awake/keep_awake_commands.h"

#include "platform/app_handle.h"
#include "shell/keep_awake/keep_awake.h"
#include "shell/keep_awake/keep_awake_change.h"
#include "shell/tray/keep_awake_menu.h"

namespace quellora {

CommandResult ShellKeepAwakeCommands::get_status(ManagedStates& app) {
  std::shared_ptr<KeepAwake> keep_awake = managed_keep_awake(app);
  if (!keep_awake || !keep_awake->locked) return error_code("keep_awake_failed");
  return keep_awake_status_response(read_keep_awake_status(*keep_awake->locked));
}

CommandResult ShellKeepAwakeCommands::set_prevent_automatic_lock(AppHandle& app, bool enabled) {
  std::shared_ptr<KeepAwake> keep_awake = managed_keep_awake(app);
  if (!keep_awake) return error_code("keep_awake_failed");
  Result<KeepAwakeStatus> changed =
      change_keep_awake(*keep_awake, [enabled](const KeepAwakePreferences& current) {
        return KeepAwakePreferences{current.mode, enabled};
      });
  if (!changed.ok()) return changed.error();
  // The page learns the change from the answer; no event is sent. The new choice stays in
  // force even when the menu could not follow.
  if (Status refreshed = refresh_keep_awake_menu(app); !refreshed.ok()) return refreshed.error();
  return keep_awake_status_response(changed);
}

}  // namespace quellora
