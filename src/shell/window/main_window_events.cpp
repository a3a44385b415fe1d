#include "shell/window/main_window_events.h"

#include <memory>

#include "core/main_thread.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "platform/main_window.h"
#include "shell/report_error.h"
#include "shell/tray/tray_menu_events.h"
#include "shell/window/window_reachability.h"

namespace quellora {
namespace {

// The close hook runs on the main thread, where a report (which refreshes the tray and waits
// for the main thread) must never run.
void spawn_window_hide_report(AppHandle& app, const std::shared_ptr<AppState>& state) {
  app.spawn_blocking([&app, state] { report_error(app, *state, "quellora:window_failed"); });
}

// Main thread. Without a tray to bring it back, a hidden window would be lost: on Linux a
// hidden window has no taskbar entry. The window goes to the taskbar instead, minimised; one
// kept out of the taskbar is put into it first.
void minimize_into_taskbar(AppHandle& app, const std::shared_ptr<AppState>& state) {
  MainWindow* window = app.main_window();
  if (window == nullptr || !app.set_activation_policy(ActivationPolicy::Regular).ok() ||
      !window->minimize().ok())
    spawn_window_hide_report(app, state);
}

}  // namespace

void on_main_window_event(AppHandle& app, WindowEvent& event) {
  assert_main_thread();
  if (event.kind != WindowEvent::Kind::CloseRequested || event.window_label != kMainWindowLabel)
    return;
  event.prevent_close();
  (void)app.emit_event(kDesktopWindowHiddenEvent, "null");

  std::shared_ptr<AppState> state = app.app_state();
  if (!state) return;

  if (!window_reachable_after_hide(app, *state)) {
    minimize_into_taskbar(app, state);
    return;
  }
  MainWindow* window = app.main_window();
  if (window == nullptr || !window->hide().ok()) {
    spawn_window_hide_report(app, state);
    return;
  }
  if (window_reachable_after_hide(app, *state)) return;
  // The way back vanished while hiding: show the window again, or fall back to the taskbar.
  if (!app.reveal_main_window().ok()) window_hide_fallback(app, state);
  spawn_window_hide_report(app, state);
}

void on_quit_shortcut(AppHandle& app) {
  assert_main_thread();
  tray_menu_event_callback(app)("quit");
}

}  // namespace quellora
