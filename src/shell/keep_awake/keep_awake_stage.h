// The keep-awake stage of the start-up sequence: restores the choice from keep-awake.json,
// puts it in force, starts the watcher and hands KeepAwake to the state registry.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/settings/settings_file.h"
#include "platform/power_assertions.h"
#include "shell/keep_awake/keep_awake.h"

namespace quellora {

class AppHandle;

// How long the restore at start-up may wait on each bus: it runs on the main thread before the
// window, and the watcher's next pass takes up a bus that answers later.
inline constexpr std::chrono::milliseconds kKeepAwakeStartWaitLimit{1000};

struct KeepAwakeStageOptions {
  std::shared_ptr<PowerAssertionRegistry> registry;
  // Starts the watcher thread; when empty, a thread owned by the application's OwnedThreads
  // (none when it manages nothing). Tests keep the body instead.
  std::function<void(std::function<void()>)> start_thread;
};

// Answers the managed object; when one is managed already, it is answered and nothing starts.
std::shared_ptr<KeepAwake> start_keep_awake(AppHandle& app, const SettingsFolders& folders,
                                            KeepAwakeStageOptions options);

}  // namespace quellora
