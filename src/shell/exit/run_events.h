// The run-event handler: desktop-login links and reopen requests bring the window forward;
// an exit request is held back until the Relay has been stopped; the final exit cleans up.
#pragma once

#include <functional>

#include "platform/run_event.h"

namespace quellora {

class AppHandle;
class AppState;
class TaskHandOver;

// Called by the event loop on the main thread for every run event.
void on_run_event(AppHandle& app, RunEvent& event);

// Runs `job` on the blocking pool; nobody waits for it.
void spawn_app_blocking(TaskHandOver& app, std::function<void()> job);

// The pool job that ends an exit request: stops the Relay, then exits with `code`; a failed
// stop clears both quit flags and is reported, and the host keeps running.
void stop_relay_then_exit(AppHandle& app, AppState& state, int code = 0);

}  // namespace quellora
