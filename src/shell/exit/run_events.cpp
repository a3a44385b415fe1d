#include "shell/exit/run_events.h"

#include <memory>

#include "core/main_thread.h"
#include "core/scope_exit.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "shell/exit/desktop_login_link.h"
#include "shell/exit/exit_hooks.h"
#include "shell/exit/quit.h"
#include "shell/keep_awake/keep_awake.h"
#include "shell/present_window.h"
#include "shell/report_error.h"

namespace quellora {
namespace {

void spawn_present(AppHandle& app) {
  spawn_app_blocking(app, [&app] { present_main_window(app); });
}

void on_exit_requested(AppHandle& app, RunEvent& event) {
  exit_hooks().record_lifecycle_event(app, "desktop_exit_requested", event.exit_code);
  std::shared_ptr<AppState> state = app.app_state();
  if (!state) return;  // nothing runs yet that would need stopping

  if (event.exit_code && state->relay_stopped.load()) return;  // our own exit, let it through
  event.prevent_exit();
  if (state->relay_stopped.load()) return;
  // Only one stop for exit at a time: a request that meets one in flight is held back and
  // leaves the exit to the thread running that stop. The stop itself never runs here: it waits
  // for the Relay process to end, and the main thread must never wait on a process.
  if (!state->begin_stop_for_exit().ok()) return;
  // A stop that cannot be handed over is no stop in flight.
  ScopeExit not_handed([&state] { state->end_stop_for_exit(false); });
  const int code = event.exit_code.value_or(0);
  spawn_app_blocking(app, [&app, state, code] { stop_relay_then_exit(app, *state, code); });
  not_handed.release();
}

void on_exit(AppHandle& app) {
  if (std::shared_ptr<KeepAwake> keep_awake = managed_keep_awake(app))
    shutdown_keep_awake(*keep_awake);
  exit_hooks().record_lifecycle_event(app, "desktop_exited", std::nullopt);
  if (std::shared_ptr<AppState> state = app.app_state())
    (void)exit_hooks().stop_relay_for_exit(app, *state);
}

}  // namespace

void spawn_app_blocking(TaskHandOver& app, std::function<void()> job) {
  app.spawn_blocking(std::move(job));
}

void stop_relay_then_exit(AppHandle& app, AppState& state, int code) {
  (void)finish_stop_for_exit(app, state, [&app, code] { app.request_exit(code); });
}

void on_run_event(AppHandle& app, RunEvent& event) {
  assert_main_thread();
  switch (event.kind) {
    case RunEvent::Kind::Opened:
      for (const std::string& url : event.urls) {
        if (is_desktop_login_link(url)) {
          spawn_present(app);
          return;
        }
      }
      return;
    case RunEvent::Kind::Reopen:
      spawn_present(app);
      return;
    case RunEvent::Kind::ExitRequested:
      on_exit_requested(app, event);
      return;
    case RunEvent::Kind::Exit:
      on_exit(app);
      return;
  }
}

}  // namespace quellora
