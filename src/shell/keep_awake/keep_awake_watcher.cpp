/*
 * Keeps the applied keep-awake state in step with the shared record, in a loop that rests, sleeps,
 * applies and announces. The record and registry are touched only under the mutex in
 * `KeepAwakeLocked`, which is free during the sleep and the announcement.
 * `watch_keep_awake_until_stopped` runs the same loop with a sleep that a stop token can end.
 */
#include "shell/keep_awake/keep_awake_watcher.h"

#include <chrono>
#include <thread>

#include "platform/app_handle.h"
#include "runtime/owned_threads.h"
#include "shell/report_error.h"
#include "shell/tray/keep_awake_menu.h"

namespace quellora {

void watch_keep_awake(const std::shared_ptr<KeepAwakeLocked>& locked,
                      const std::shared_ptr<std::atomic<bool>>& stop,
                      const KeepAwakeWatcherHooks& hooks) {
  if (stop->load()) return;
  for (;;) {
    {
      // While off with nothing held a pass does nothing, so wait for a change instead of
      // waking every 2 seconds.
      std::unique_lock<std::mutex> lock(locked->mutex);
      locked->changed.wait(lock,
                           [&] { return stop->load() || !keep_awake_at_rest(locked->record); });
      if (stop->load()) return;
    }
    // The sleep comes before the apply, so a watcher woken from rest makes its first pass one
    // interval later. The flag is read again afterwards because a stop may arrive meanwhile.
    hooks.sleep();
    KeepAwakeStatus before, after;
    {
      std::lock_guard<std::mutex> guard(locked->mutex);
      if (stop->load()) return;
      before = keep_awake_status_bits(locked->record);
      if (locked->registry) apply_keep_awake(locked->record, *locked->registry);
      after = keep_awake_status_bits(locked->record);
    }
    // Changes made by the menu or the window between two passes are announced by them.
    if (before != after) hooks.announce();
    if (stop->load()) return;
  }
}

KeepAwakeWatcherHooks keep_awake_watcher_hooks(AppHandle& app) {
  KeepAwakeWatcherHooks hooks;
  hooks.sleep = [] { std::this_thread::sleep_for(kKeepAwakeWatchInterval); };
  hooks.announce = [&app] {
    (void)refresh_keep_awake_menu(app);
    (void)app.emit_event(kKeepAwakeChangedEvent, "null");
  };
  return hooks;
}

void watch_keep_awake_until_stopped(AppHandle& app, const std::shared_ptr<KeepAwakeLocked>& locked,
                                    const std::shared_ptr<std::atomic<bool>>& stop,
                                    const std::stop_token& token) {
  // The flag is set first and the notification sent under the mutex, so the watcher either sees
  // the flag in its wait condition or is already waiting and gets woken. If the token was stopped
  // beforehand, the callback runs during construction and the loop returns at its first check.
  std::stop_callback on_stop(token, [stop, locked] {
    stop->store(true);
    std::lock_guard<std::mutex> guard(locked->mutex);
    locked->changed.notify_all();
  });
  KeepAwakeWatcherHooks hooks = keep_awake_watcher_hooks(app);
  hooks.sleep = [token] { (void)sleep_unless_stopped(token, kKeepAwakeWatchInterval); };
  watch_keep_awake(locked, stop, hooks);
}

}  // namespace quellora
