#include "shell/window/window_reachability.h"

#include "core/main_thread.h"
#include "core/state/app_state.h"
#include "platform/app_handle.h"
#include "shell/report_error.h"
#include "shell/tray/tray_refresh.h"

namespace quellora {

bool window_hide_recovery(AppState& state) {
  return state.window_hide_recovery();
}

void set_window_hide_recovery(AppState& state, bool value) {
  state.set_window_hide_recovery(value);
}

bool merge_window_hide_recovery(AppState& state, bool value) {
  // Only ever raises the flag, so a concurrent write is never undone.
  if (value) state.set_window_hide_recovery(true);
  return state.window_hide_recovery();
}

bool tray_icon_visible(AppHandle& app) {
  std::shared_ptr<TrayIcon> tray = find_tray(app);
  return tray && tray->query_visible();
}

bool window_reachable_after_hide(AppHandle& app, AppState& state) {
  // A taskbar entry is no way back here: a hidden window has none, whatever the policy.
  return window_hide_recovery(state) && tray_icon_visible(app);
}

void restore_window_reachability(WindowControl& app, AppState& state) {
  assert_main_thread();
  merge_window_hide_recovery(state, app.uses_regular_activation_policy());
}

void window_hide_fallback(AppHandle& app, const std::shared_ptr<AppState>& state) {
  set_window_hide_recovery(*state, false);
  if (!app.set_activation_policy(ActivationPolicy::Regular).ok()) return;
  // Called off the main thread the policy change is only posted; read it back there.
  app.post_to_main_thread([&app, state] { restore_window_reachability(app, *state); });
}

void check_window_hide_recovery(AppHandle& app, const std::shared_ptr<AppState>& state) {
  assert_main_thread();
  if (window_reachable_after_hide(app, *state)) return;
  window_hide_fallback(app, state);
}

void setup_reachability_check(AppHandle& app, const std::shared_ptr<AppState>& state) {
  assert_main_thread();
  if (merge_window_hide_recovery(*state, app.uses_regular_activation_policy())) return;
  app.spawn_blocking([&app, state] { report_error(app, *state, "quellora:startup_failed"); });
}

}  // namespace quellora
