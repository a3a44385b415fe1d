// The keep-awake watcher: every 2 seconds it applies keep-awake again, so a change of the
// power source or an assertion removed or lowered from outside is acted on, and it tells the
// menu and the window when the status changed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "shell/keep_awake/keep_awake.h"

namespace quellora {

class AppHandle;

struct KeepAwakeWatcherHooks {
  // Waits between two passes (2 s in the host).
  std::function<void()> sleep;
  // Called after a pass whose apply changed the status, without the keep-awake lock.
  std::function<void()> announce;
};

// The body of the watcher thread; ends at the first look at `stop` that finds it set.
void watch_keep_awake(const std::shared_ptr<KeepAwakeLocked>& locked,
                      const std::shared_ptr<std::atomic<bool>>& stop,
                      const KeepAwakeWatcherHooks& hooks);

// The host's hooks: a 2-second sleep, and a submenu refresh followed by "keep-awake-changed".
KeepAwakeWatcherHooks keep_awake_watcher_hooks(AppHandle& app);

}  // namespace quellora
