// The start-up sequence, run once on the main thread when the event loop is ready and before
// any window is visible. Problems with the settings, the vault or the credentials never stop
// it: the host starts with fresh settings or without credentials, marks recovery as required
// and leaves messages in the log buffer.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace quellora {

class AppHandle;
class AppState;
class PowerAssertionRegistry;

struct SetupOptions {
  // Starts the tray refresh thread; a detached thread when empty. Tests keep the body instead,
  // since a detached thread would outlive their objects.
  std::function<void(std::function<void()>)> start_tray_refresh_thread;
  // Where keep-awake takes its power assertions; the system's inhibitors when empty.
  std::shared_ptr<PowerAssertionRegistry> power_registry;
  // Starts the keep-awake watcher; a detached thread when empty (tests keep the body).
  std::function<void(std::function<void()>)> start_keep_awake_thread;
  // Starts the performance sampler; none when empty. The host passes
  // `start_performance_sampler`, tests leave it out so no thread outlives their folders.
  std::function<void(AppHandle&, const std::shared_ptr<AppState>&)> start_performance_sampler;
  // Asked after the slow steps before the state is managed (named "settings" and
  // "credentials"): true when the host is leaving already (an exit signal came), so set-up ends
  // there, with nothing started that the exit would have to stop. Never asked when empty.
  std::function<bool(std::string_view step)> leave_at;
};

// Builds the shared state, registers it with `app.states()`, brings up the tray and the
// window and schedules the Relay's automatic start. `background` is true when the process was
// started with "--background". An error ("quellora:startup_failed") means the host cannot
// start at all. Left early on `options.leave_at`, it succeeds with no state managed.
Status setup_app(AppHandle& app, bool background, SetupOptions options = {});

// The process-wide performance sampler thread, started once and managed in `app.states()`.
void start_performance_sampler(AppHandle& app, const std::shared_ptr<AppState>& state);

// The task that starts the Relay at start-up when the computer is (still) paired.
void auto_start_relay(AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace quellora
