#include "shell/keep_awake/keep_awake_stage.h"

#include "core/scope_exit.h"
#include "core/state_registry.h"
#include "platform/app_handle.h"
#include "runtime/owned_threads.h"
#include "shell/app_threads.h"
#include "shell/keep_awake/keep_awake_commands.h"
#include "shell/keep_awake/keep_awake_preferences.h"
#include "shell/keep_awake/keep_awake_watcher.h"

namespace quellora {

std::shared_ptr<KeepAwake> start_keep_awake(AppHandle& app, const SettingsFolders& folders,
                                            KeepAwakeStageOptions options) {
  StateRegistry* states = app.states();
  // Once per process: a second run would hold a second set of assertions and a second watcher.
  if (states != nullptr) {
    if (std::shared_ptr<KeepAwake> managed = states->try_get<KeepAwake>()) return managed;
  }
  auto keep_awake = std::make_shared<KeepAwake>();
  keep_awake->preferences_path = keep_awake_preferences_path(folders);
  const LoadedKeepAwakePreferences loaded =
      load_keep_awake_preferences(keep_awake->preferences_path);

  KeepAwakeRecord record;
  record.mode = loaded.preferences.mode;
  record.prevent_lock = loaded.preferences.prevent_lock;
  record.save_error = loaded.save_error;
  // Applied once before anyone else can see the record, so it needs no lock yet.
  if (options.registry) {
    // Start-up's limit on the registry's waits, lifted again however the apply ends.
    PowerAssertionRegistry& registry = *options.registry;
    registry.limit_waits(kKeepAwakeStartWaitLimit);
    const ScopeExit lift([&registry] { registry.limit_waits(std::nullopt); });
    apply_keep_awake(record, registry);
  }
  keep_awake->locked = std::make_shared<KeepAwakeLocked>(record, std::move(options.registry));

  auto body = [&app, locked = keep_awake->locked, stop = keep_awake->watcher_stop] {
    watch_keep_awake(locked, stop, keep_awake_watcher_hooks(app));
  };
  if (options.start_thread) {
    options.start_thread(std::move(body));
  } else if (std::shared_ptr<OwnedThreads> owner = app_threads(app)) {
    owner->start("keep-awake", [&app, locked = keep_awake->locked,
                                stop = keep_awake->watcher_stop](std::stop_token token) {
      watch_keep_awake_until_stopped(app, locked, stop, token);
    });
  }

  if (states != nullptr) {
    (void)states->manage(keep_awake);
    (void)states->manage<KeepAwakeCommands>(std::make_shared<ShellKeepAwakeCommands>());
  }
  return keep_awake;
}

}  // namespace quellora
