// The keep-awake watcher: every 2 seconds it applies keep-awake again, so a change of the
// power source or an assertion removed or lowered from outside is acted on, and it tells the
// menu and the window when the status changed. While keep-awake is off and nothing is held it
// sleeps until the mode changes or it is stopped.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "shell/keep_awake/keep_awake.h"

namespace quellora {

class AppHandle;

inline constexpr std::chrono::seconds kKeepAwakeWatchInterval{2};

struct KeepAwakeWatcherHooks {
  // Waits between two passes (2 s in the host).
  std::function<void()> sleep;
  // Called after a pass whose apply changed the status, without the keep-awake lock.
  std::function<void()> announce;
};

// The body of the watcher thread; ends at the first look at `stop` that finds it set. Whoever
// sets `stop` notifies `locked->changed` under its lock, which ends a wait while at rest.
void watch_keep_awake(const std::shared_ptr<KeepAwakeLocked>& locked,
                      const std::shared_ptr<std::atomic<bool>>& stop,
                      const KeepAwakeWatcherHooks& hooks);

// The host's hooks: a 2-second sleep, and a submenu refresh followed by "keep-awake-changed".
KeepAwakeWatcherHooks keep_awake_watcher_hooks(AppHandle& app);

// The watcher as an owned thread runs it: a stop request sets `stop` and cuts the sleep short.
void watch_keep_awake_until_stopped(AppHandle& app, const std::shared_ptr<KeepAwakeLocked>& locked,
                                    const std::shared_ptr<std::atomic<bool>>& stop,
                                    const std::stop_token& token);

}  // namespace quellora
