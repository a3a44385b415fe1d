/*
 * Carries out a change of the keep-awake choice as one step under the lock, from reading the
 * current choice through saving and applying it to the status returned.
 */
#include "shell/keep_awake/keep_awake_change.h"

namespace quellora {

Result<KeepAwakeStatus> change_keep_awake(
    KeepAwake& keep_awake,
    const std::function<KeepAwakePreferences(const KeepAwakePreferences&)>& next) {
  const Error failed = error_code("keep_awake_failed");
  if (!keep_awake.locked) return failed;
  KeepAwakeLocked& locked = *keep_awake.locked;
  std::lock_guard<std::mutex> guard(locked.mutex);
  if (keep_awake.watcher_stop->load()) return failed;  // the application is exiting
  if (!keep_awake.preferences_path) return failed;
  KeepAwakeRecord& record = locked.record;
  // `next` runs with the mutex held, so it must not call anything that locks it again.
  const KeepAwakePreferences wanted = next({record.mode, record.prevent_lock});
  if (!save_keep_awake_preferences(*keep_awake.preferences_path, wanted).ok()) return failed;
  record.mode = wanted.mode;
  record.prevent_lock = wanted.prevent_lock;
  record.save_error = false;
  // Trouble while applying does not undo the saved choice; it shows as the error flag in the
  // returned status.
  if (locked.registry) apply_keep_awake(record, *locked.registry);
  locked.changed.notify_all();
  return keep_awake_status_bits(record);
}

}  // namespace quellora
